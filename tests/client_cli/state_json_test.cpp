// The state document and salvos: what a model turns into, what a salvo
// reads back as, and every malformed salvo refused with the place named.
#include "client/core/state_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "client/core/router_model.h"

namespace vexaport {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// A model with no connection stores every value it is given, as if it came
// from the server.
class StateJson : public ::testing::Test {
 protected:
  // The state covers each part of the document: a labelled input, a labelled, routed and locked
  // output, a monitoring output on processing unit 1, the serial pair 1-9 with 9 a slave and 1
  // locked here, unit 0 fed from input 4, and frame "Logo" in the frame buffer.
  void SetUp() override {
    model_.SetDevicePresent(true);
    model_.SetPortLabel(PortKind::Input, 2, u"Caméra 3", true);
    model_.SetPortLabel(PortKind::VideoOutput, 0, u"TX", true);
    model_.SetPortRoute(PortKind::VideoOutput, 0, PortKind::Input, 2, u"", true);
    model_.SetPortRoute(PortKind::MonitoringOutput, 5, PortKind::ProcessingUnit, 1, u"", true);
    model_.SetPortRoute(PortKind::SerialPort, 1, PortKind::SerialPort, 9, u"", true);
    model_.SetPortRoute(PortKind::SerialPort, 9, PortKind::SerialPort, 1, u"", true);
    model_.SetPortRoute(PortKind::ProcessingUnit, 0, PortKind::Input, 4, u"", true);
    model_.SetPortRoute(PortKind::FrameBuffer, 0, PortKind::Frame, 0, u"Logo", true);
    model_.SetSerialDirection(9, kDirectionSlave, true);
    model_.SetPortLock(PortKind::VideoOutput, 0, LockState::LockedElsewhere, true);
    model_.SetPortLock(PortKind::SerialPort, 1, LockState::OwnedHere, true);
    model_.SetPortLabel(PortKind::Frame, 0, u"Logo", true);
  }
  // No connection: each setter's value is kept as if the server had reported it.
  CRouterModel model_{nullptr, std::nullopt};
};

// A source carries the label of what it names, so a reader needs no second lookup; processing
// units have the fixed labels "Frame Store" (0) and "Down Converter" (1).
TEST_F(StateJson, WholeStateCarriesEveryPart) {
  const json state = StateToJson(model_);
  EXPECT_EQ(state["format"], "vexaport-state");
  EXPECT_EQ(state["version"], 1);
  EXPECT_EQ(state["routerPresent"], true);
  EXPECT_EQ(state["inputs"][2], json::parse(R"({"index":2,"label":"Caméra 3"})"));
  EXPECT_EQ(state["outputs"][0],
            json::parse(R"({"index":0,"label":"TX","lock":"lockedElsewhere",
                            "source":{"kind":"input","index":2,"label":"Caméra 3"}})"));
  EXPECT_EQ(state["monitoringOutputs"][5]["source"],
            json::parse(R"({"kind":"processingUnit","index":1,"label":"Down Converter"})"));
  EXPECT_EQ(state["serialPorts"][1]["connectedTo"], 9);
  EXPECT_EQ(state["serialPorts"][1]["lock"], "ownedHere");
  EXPECT_EQ(state["serialPorts"][9]["direction"], "slave");
  // A port with no partner gives null, not a missing key.
  EXPECT_EQ(state["serialPorts"][0]["connectedTo"], nullptr);
  EXPECT_EQ(state["processingUnits"][0]["label"], "Frame Store");
  EXPECT_EQ(state["processingUnits"][0]["source"]["index"], 4);
  // A frame buffer never locked reads "unlocked".
  EXPECT_EQ(state["frameBuffers"][0], json::parse(R"({"index":0,"frame":"Logo","lock":"unlocked"})"));
  EXPECT_EQ(state["frames"], json::parse(R"(["Logo"])"));
  // These sizes are the ranges ParseSalvo checks: 12 outputs (0 to 11) and 2 processing units (0
  // to 1).
  EXPECT_EQ(state["outputs"].size(), 12u);
  EXPECT_EQ(state["processingUnits"].size(), 2u);
}

// Routing fields become null rather than keeping the last known values, since nothing says they
// still hold.
TEST_F(StateJson, WithoutTheRouterThereIsNoRouting) {
  model_.SetDevicePresent(false);
  const json state = StateToJson(model_);
  EXPECT_EQ(state["routerPresent"], false);
  EXPECT_EQ(state["outputs"][0]["source"], nullptr);
  EXPECT_EQ(state["serialPorts"][1]["connectedTo"], nullptr);
  EXPECT_EQ(state["frameBuffers"][0]["frame"], nullptr);
  // Labels and locks are the server's whether or not the router is there.
  EXPECT_EQ(state["outputs"][0]["label"], "TX");
  EXPECT_EQ(state["outputs"][0]["lock"], "lockedElsewhere");
}

// Without labels a salvo holds routing only: no inputs list, no frames list, and outputs carry
// neither lock nor label.
TEST_F(StateJson, SalvoReadsBackAsTheRouting) {
  const json plain = SalvoToJson(model_, false);
  EXPECT_FALSE(plain.contains("inputs"));
  EXPECT_FALSE(plain.contains("frames"));
  EXPECT_FALSE(plain["outputs"][0].contains("lock"));
  EXPECT_FALSE(plain["outputs"][0].contains("label"));

  const SalvoParse parsed = ParseSalvo(plain);
  ASSERT_TRUE(parsed.salvo) << parsed.error;
  const Salvo& salvo = *parsed.salvo;
  // Output 0 reads back the input index from its source; output 3 was never routed in SetUp and
  // keeps its own number.
  EXPECT_EQ(salvo.outputs[0], 2);
  EXPECT_EQ(salvo.outputs[3], 3);
  // A processing unit as a source reads back as its complement, so unit 1 becomes ~1, clear of
  // input indices.
  EXPECT_EQ(salvo.monitoringOutputs[5], ~1);
  EXPECT_EQ(salvo.serialPorts[1], 9);
  EXPECT_EQ(salvo.serialPorts[9], 1);
  // An unconnected port reads back as -1, a wanted disconnection, not as an unset value.
  EXPECT_EQ(salvo.serialPorts[0], -1);
  EXPECT_EQ(salvo.processingUnits[0], 4);
  EXPECT_EQ(salvo.frameBuffer, u"Logo");
  // No labels or directions were saved, so none is wanted.
  EXPECT_FALSE(salvo.inputLabels[2]);
  EXPECT_FALSE(salvo.directions[9]);

  // With labels, directions are saved for each port, so port 0 comes back as control rather than
  // unset.
  const SalvoParse labelled = ParseSalvo(SalvoToJson(model_, true));
  ASSERT_TRUE(labelled.salvo) << labelled.error;
  EXPECT_EQ(labelled.salvo->inputLabels[2], u"Caméra 3");
  EXPECT_EQ(labelled.salvo->outputLabels[0], u"TX");
  EXPECT_EQ(labelled.salvo->directions[9], kDirectionSlave);
  EXPECT_EQ(labelled.salvo->directions[0], kDirectionControl);
  // A whole state document is a salvo too; its locks are not part of it.
  EXPECT_TRUE(ParseSalvo(StateToJson(model_)).salvo);
}

// Each case must yield no salvo and an error naming the JSON path of the fault; ranges are given
// zero-based, as in the document.
TEST(SalvoParse, RefusesMalformedDocumentsNamingThePlace) {
  struct Case {
    const char* name;
    std::string document;
    const char* error;
  };
  // "frame" is not a source kind, a processing unit may only be fed by an input, a serial pair
  // must agree from both ends, and labels are limited to 255 characters.
  const Case cases[] = {
      {"not an object", "[]", "the document is not a JSON object"},
      {"other format", R"({"format":"x","version":1})", "format is not"},
      {"newer version", R"({"format":"vexaport-state","version":2})", "version is newer"},
      {"outputs not array", R"({"format":"vexaport-state","version":1,"outputs":{}})", "outputs is not an array"},
      {"index out of range", R"({"format":"vexaport-state","version":1,"outputs":[{"index":12}]})",
       "outputs[0].index is out of range (0 to 11)"},
      {"negative index", R"({"format":"vexaport-state","version":1,"processingUnits":[{"index":-1}]})",
       "processingUnits[0].index is out of range (0 to 1)"},
      {"unknown source kind",
       R"({"format":"vexaport-state","version":1,"outputs":[{"index":0,"source":{"kind":"frame","index":0}}]})",
       "outputs[0].source.kind is not"},
      {"unit out of range",
       R"({"format":"vexaport-state","version":1,"monitoringOutputs":[{"index":0,"source":{"kind":"processingUnit","index":2}}]})",
       "monitoringOutputs[0].source.index is out of range"},
      {"unit fed by unit",
       R"({"format":"vexaport-state","version":1,"processingUnits":[{"index":0,"source":{"kind":"processingUnit","index":1}}]})",
       "processingUnits[0].source.kind is not \"input\""},
      {"serial to itself", R"({"format":"vexaport-state","version":1,"serialPorts":[{"index":3,"connectedTo":3}]})",
       "serialPorts[0].connectedTo is not another serial port"},
      {"serial pairs disagree",
       R"({"format":"vexaport-state","version":1,"serialPorts":[{"index":0,"connectedTo":9},{"index":9,"connectedTo":10}]})",
       "port 0 is connected to 9, which is connected elsewhere"},
      {"bad direction", R"({"format":"vexaport-state","version":1,"serialPorts":[{"index":0,"direction":"deck"}]})",
       "serialPorts[0].direction is not"},
      {"label not text", R"({"format":"vexaport-state","version":1,"inputs":[{"index":0,"label":5}]})",
       "inputs[0].label is not a string"},
      {"label too long",
       (R"({"format":"vexaport-state","version":1,"inputs":[{"index":0,"label":")" + std::string(256, 'x') + R"("}]})")
           ,
       "inputs[0].label is longer than 255 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SalvoParse parsed = ParseSalvo(json::parse(c.document));
    EXPECT_FALSE(parsed.salvo);
    EXPECT_THAT(parsed.error, HasSubstr(c.error));
  }
}

// A null source, a serial port without connectedTo and a null frame each leave the value unset, so
// a recall sends nothing for them.
TEST(SalvoParse, NullAndMissingMeanNothingWanted) {
  const SalvoParse parsed = ParseSalvo(json::parse(
      R"({"format":"vexaport-state","version":1,"outputs":[{"index":4,"source":null}],"serialPorts":[{"index":2}],
          "frameBuffers":[{"index":0,"frame":null}]})"));
  ASSERT_TRUE(parsed.salvo) << parsed.error;
  EXPECT_FALSE(parsed.salvo->outputs[4]);
  EXPECT_FALSE(parsed.salvo->serialPorts[2]);
  EXPECT_FALSE(parsed.salvo->frameBuffer);
}

}  // namespace
}  // namespace vexaport
