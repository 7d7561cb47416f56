/*
 * Turns each decoded request into a status and output bytes against the emulated RouterState,
 * applying the FaultPlan on the way. Handle counts the request, lets an Open request mark the
 * connection opened, refuses anything else on an unopened connection, consumes a planned failure,
 * and then dispatches by form to HandleControlCode or HandleSelector, which check input length and
 * output capacity before asking the router. InputDestination lets a full-size frame download land
 * straight in the router's frame buffer, and AnswerTable serves routing tables cut as the fault
 * plan says.
 */
#include "emulator/request_handler.h"

#include <algorithm>

namespace vexaport {
namespace {

namespace cc = control_code;
namespace sel = selector;

// Router results become a failure status in the request's own form; the last return covers any
// result outside the three cases.
uint32_t StatusOf(RequestForm form, RouterState::Result result) {
  switch (result) {
    case RouterState::Result::Ok:
      return kStatusSuccess;
    case RouterState::Result::BadArgument:
      return FailureStatus(form, DeviceFailure::BadArgument);
    case RouterState::Result::NotReady:
      return FailureStatus(form, DeviceFailure::NotReady);
  }
  return FailureStatus(form, DeviceFailure::DeviceError);
}

// The 32-bit word `index` of a request's input (its length already checked).
uint32_t Word(std::span<const uint8_t> input, std::size_t index) { return LoadLe32(input.data() + 4 * index); }

// Both forms of frame download qualify; InputDestination uses this to decide whether the body may
// be read straight into the frame buffer.
bool IsFrameDownload(RequestKind kind) {
  return kind == RequestKind{RequestForm::ControlCode, cc::kDownloadVexaPortFramebuffer} ||
         kind == RequestKind{RequestForm::SelectorStructure, sel::kDownloadVexaPortFramebuffer};
}

// How many 32-bit scalars a scalar-form selector takes and gives; the table
// requests (14-17) give their table as output bytes instead.
struct ScalarShape {
  uint8_t inputs;
  uint8_t outputs;
};
// Indexed by selector code, so entries must follow the selector numbering; SetFPGAVersion's {1,
// 0}, for example, means 4 input bytes and no output.
constexpr std::array<ScalarShape, sel::kCount> kScalarShapes = {{
    {0, 0}, {0, 0}, {0, 0},  // 0-2: structure form
    {0, 0},                  // ProgramVexaPortEEPROMIdentity
    {1, 0},                  // WriteSettingsToEEPROM
    {0, 1},                  // ReadSettingsFromEEPROM
    {0, 1},                  // IsFPGARunning
    {0, 1},                  // GetProductID
    {0, 1},                  // GetFPGAVersion
    {1, 0},                  // SetFPGAVersion
    {2, 0}, {2, 0}, {2, 0}, {2, 0},  // Set...: index, value
    {2, 0}, {2, 0}, {2, 0}, {2, 0},  // Get...: table address, table size
    {0, 0},                  // BeginFirmwareDownload
    {0, 0},                  // EndFirmwareDownload
    {1, 0},                  // SetFrameStoreGlobalAlpha
}};

// Appends one little-endian 32-bit word: 5 becomes 05 00 00 00.
void PutWord(std::vector<uint8_t>& output, uint32_t value) {
  output.resize(output.size() + 4);
  StoreLe32(output.data() + output.size() - 4, value);
}

}  // namespace

// The frame buffer is handed out only to an opened connection sending a frame download of exactly
// kFrameBufferBytes with no failure planned for its kind, so a download that is going to fail
// cannot overwrite the frame first; an empty span keeps the body in the reader's own buffer.
std::span<uint8_t> RequestHandler::InputDestination(const RequestHeader& header, bool opened) {
  const std::size_t kind = RequestKindIndex(header.kind);
  if (!opened || !IsFrameDownload(header.kind) || header.inputBytes != kFrameBufferBytes ||
      faults_.PendingFailures(kind) > 0) {
    return {};
  }
  return router_.FrameBufferForWriting();
}

uint32_t RequestHandler::Handle(const RequestHeader& header, std::span<const uint8_t> input, bool& opened,
                                std::vector<uint8_t>& output) {
  // Cleared first so a failure answer carries no bytes left from an earlier request.
  output.clear();
  const RequestForm form = header.kind.form;
  const std::size_t kind = RequestKindIndex(header.kind);
  // Every request is counted under its kind whether it succeeds or not, unknown kinds under
  // kUnknownKindIndex.
  ++counts_[kind];
  if (form == RequestForm::Open) {
    if (kind == kUnknownKindIndex) return FailureStatus(form, DeviceFailure::UnknownRequest);
    // A planned failure on Open answers Busy and leaves the connection unopened; on other kinds it
    // answers DeviceError.
    if (faults_.TakeFailure(kind)) return FailureStatus(form, DeviceFailure::Busy);
    opened = true;
    return kStatusSuccess;
  }
  // Until an Open succeeds every other request, even an unknown one, fails NotOpen without
  // consuming a planned failure.
  if (!opened) return FailureStatus(form, DeviceFailure::NotOpen);
  if (kind == kUnknownKindIndex) return FailureStatus(form, DeviceFailure::UnknownRequest);
  if (faults_.TakeFailure(kind)) return FailureStatus(form, DeviceFailure::DeviceError);
  return form == RequestForm::ControlCode ? HandleControlCode(header, input, output)
                                          : HandleSelector(header, input, output);
}

uint32_t RequestHandler::HandleMalformed() {
  // A malformed request has no usable header, so it is counted with the unknown kinds and answered
  // in control-code form.
  ++counts_[kUnknownKindIndex];
  return FailureStatus(RequestForm::ControlCode, DeviceFailure::Malformed);
}

uint32_t RequestHandler::AnswerTable(RequestForm form, RouterTable table, uint32_t capacity,
                                     std::vector<uint8_t>& output) {
  const std::span<const uint8_t> bytes = router_.Table(table);
  // The capacity check uses the possibly shortened length, so a cut table can fit a buffer that
  // the whole table would not.
  const std::size_t length = faults_.TableLength(table, bytes.size());
  // A caller whose buffer cannot take the whole table is refused, as a
  // driver refuses a buffered request with too small an output buffer.
  if (capacity < length) return FailureStatus(form, DeviceFailure::BufferTooSmall);
  output.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
  return kStatusSuccess;
}

uint32_t RequestHandler::HandleControlCode(const RequestHeader& header, std::span<const uint8_t> input,
                                           std::vector<uint8_t>& output) {
  constexpr RequestForm kForm = RequestForm::ControlCode;
  const uint32_t code = header.kind.code;
  const std::size_t inputBytes = input.size();
  // Each control code needs an exact input length: 8 bytes for two words, 4 for one, 0 for a table
  // query; any other length answers BadArgument.
  auto needs = [&](std::size_t bytes) { return inputBytes == bytes; };
  const uint32_t badLength = FailureStatus(kForm, DeviceFailure::BadArgument);

  switch (code) {
    case cc::kDownloadVexaPortFramebuffer:
      // No length check here; the input goes to LoadFrameBuffer as it came.
      return StatusOf(kForm, router_.LoadFrameBuffer(input));
    case cc::kWriteDeviceRegister:
      if (!needs(8)) return badLength;
      return StatusOf(kForm, router_.WriteRegister(Word(input, 0), Word(input, 1)));
    case cc::kReadDeviceRegister: {
      if (!needs(4)) return badLength;
      // Capacity is checked before the router is asked; the register's byte value goes out widened
      // to one 32-bit word, and only on success.
      if (header.outputCapacity < 4) return FailureStatus(kForm, DeviceFailure::BufferTooSmall);
      uint8_t value = 0;
      const auto result = router_.ReadRegister(Word(input, 0), value);
      if (result == RouterState::Result::Ok) PutWord(output, value);
      return StatusOf(kForm, result);
    }
    case cc::kSetVideoOutputSource:
      if (!needs(8)) return badLength;
      // The source word is reinterpreted as signed, so 0xFFFFFFFF reaches the router as -1.
      return StatusOf(kForm, router_.SetVideoOutputSource(Word(input, 0), static_cast<int32_t>(Word(input, 1))));
    case cc::kSetVideoMonitoringSource:
      if (!needs(8)) return badLength;
      return StatusOf(kForm,
                      router_.SetVideoMonitoringSource(Word(input, 0), static_cast<int32_t>(Word(input, 1))));
    case cc::kSetDeckControlConnection:
      if (!needs(8)) return badLength;
      return StatusOf(kForm, router_.SetDeckControlConnection(Word(input, 0), Word(input, 1)));
    case cc::kSetProcessingOutputSource:
      if (!needs(8)) return badLength;
      return StatusOf(kForm, router_.SetProcessingOutputSource(Word(input, 0), Word(input, 1)));
    case cc::kGetVideoOutputSources:
    case cc::kGetVideoMonitoringSources:
    case cc::kGetDeckControlConnections:
    case cc::kGetProcessingOutputSources: {
      if (!needs(0)) return badLength;
      const RouterTable table = code == cc::kGetVideoOutputSources       ? RouterTable::Outputs
                                : code == cc::kGetVideoMonitoringSources ? RouterTable::Monitors
                                : code == cc::kGetDeckControlConnections ? RouterTable::Decks
                                                                         : RouterTable::Units;
      return AnswerTable(kForm, table, header.outputCapacity, output);
    }
    default:
      return FailureStatus(kForm, DeviceFailure::UnknownRequest);
  }
}

uint32_t RequestHandler::HandleSelector(const RequestHeader& header, std::span<const uint8_t> input,
                                        std::vector<uint8_t>& output) {
  const RequestForm form = header.kind.form;
  const uint32_t code = header.kind.code;
  const RequestKindInfo& info = RequestKinds()[RequestKindIndex(header.kind)];
  // The kind's registered form must match the header's; a selector sent in the wrong form fails
  // BadArgument before dispatch.
  if (form != info.form) return FailureStatus(form, DeviceFailure::BadArgument);

  if (form == RequestForm::SelectorStructure) {
    switch (code) {
      case sel::kDownloadVexaPortFirmware:
        return StatusOf(form, router_.DownloadFirmwareBlock(input));
      case sel::kDownloadVexaPortFramebuffer:
        return StatusOf(form, router_.LoadFrameBuffer(input));
      case sel::kReadVexaPortGammaTable:
        if (input.size() != 0) return FailureStatus(form, DeviceFailure::BadArgument);
        // The gamma table takes no input and needs room for all kGammaTableBytes, or nothing is
        // read.
        if (header.outputCapacity < kGammaTableBytes) return FailureStatus(form, DeviceFailure::BufferTooSmall);
        output.resize(kGammaTableBytes);
        router_.ReadGammaTable(std::span<uint8_t, kGammaTableBytes>(output.data(), kGammaTableBytes));
        return kStatusSuccess;
      default:
        return FailureStatus(form, DeviceFailure::UnknownRequest);
    }
  }

  // Scalar selectors are sized from kScalarShapes: with {2, 0} the input must be exactly 8 bytes
  // and any output capacity will do.
  const ScalarShape shape = kScalarShapes[code];
  if (input.size() != 4u * shape.inputs) return FailureStatus(form, DeviceFailure::BadArgument);
  if (header.outputCapacity < 4u * shape.outputs) return FailureStatus(form, DeviceFailure::BufferTooSmall);
  auto arg = [&](std::size_t i) { return Word(input, i); };
  switch (code) {
    case sel::kProgramVexaPortEEPROMIdentity:
      router_.ProgramEepromIdentity();
      return kStatusSuccess;
    case sel::kWriteSettingsToEEPROM:
      router_.WriteEepromSettings(arg(0));
      return kStatusSuccess;
    case sel::kReadSettingsFromEEPROM:
      PutWord(output, router_.EepromSettings());
      return kStatusSuccess;
    case sel::kIsFPGARunning:
      PutWord(output, router_.FpgaRunning() ? 1 : 0);
      return kStatusSuccess;
    case sel::kGetProductID:
      PutWord(output, kRouterProductId);
      return kStatusSuccess;
    case sel::kGetFPGAVersion:
      PutWord(output, router_.FpgaVersion());
      return kStatusSuccess;
    case sel::kSetFPGAVersion:
      router_.SetFpgaVersion(arg(0));
      return kStatusSuccess;
    case sel::kSetVideoOutputSource:
      return StatusOf(form, router_.SetVideoOutputSource(arg(0), static_cast<int32_t>(arg(1))));
    case sel::kSetVideoMonitoringSource:
      return StatusOf(form, router_.SetVideoMonitoringSource(arg(0), static_cast<int32_t>(arg(1))));
    case sel::kSetDeckControlConnection:
      return StatusOf(form, router_.SetDeckControlConnection(arg(0), arg(1)));
    case sel::kSetProcessingOutputSource:
      return StatusOf(form, router_.SetProcessingOutputSource(arg(0), arg(1)));
    case sel::kGetVideoOutputSources:
    case sel::kGetVideoMonitoringSources:
    case sel::kGetDeckControlConnections:
    case sel::kGetProcessingOutputSources: {
      // arg(0) is the caller's table address, which means nothing here.
      const auto table = static_cast<RouterTable>(code - sel::kGetVideoOutputSources);
      // The smaller of the caller's stated table size and the real output capacity limits the
      // answer: a size of 100 with capacity 64 allows 64 bytes.
      return AnswerTable(form, table, std::min(arg(1), header.outputCapacity), output);
    }
    case sel::kBeginFirmwareDownload:
      router_.BeginFirmwareDownload();
      return kStatusSuccess;
    case sel::kEndFirmwareDownload:
      return StatusOf(form, router_.EndFirmwareDownload());
    case sel::kSetFrameStoreGlobalAlpha:
      return StatusOf(form, router_.SetGlobalAlpha(arg(0)));
    default:
      return FailureStatus(form, DeviceFailure::UnknownRequest);
  }
}

}  // namespace vexaport
