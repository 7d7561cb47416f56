/*
 * Builds the main router window as rows of lock button, source list, arrow and label. There are
 * twelve rows each for video outputs, monitoring outputs and serial ports, plus keyer,
 * down-converter and frame-buffer rows. MakeRow creates each row and wires its lock button to
 * ToggleLock and its list to OnListPicked. ForEachRow visits all the rows in one fixed order.
 * UpdateFromModel maps each change code to the parts that must be redrawn: lists, arrows,
 * destination labels, selected routes, enabled state and locks. A pick in a list only sends a
 * route; what the list shows changes when the model reports back.
 */
#include "client/ui/teamstead_vexaport_dlg.h"

#include <initializer_list>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "client/core/router_model.h"
#include "client/ui/elided_text.h"

namespace vexaport {
namespace {

// Layout in dialog units.
constexpr int kWidth = 652;
constexpr int kHeight = 286;
constexpr int kGroupWidth = 210;
constexpr int kUpperGroupTop = 7;
constexpr int kUpperGroupHeight = 218;
// Each group is 210 units wide and starts 214 units after the previous one. The lower row of
// groups uses only the first two lefts.
constexpr int kGroupLefts[] = {7, 221, 435};  // destinations, monitoring, deck control
constexpr int kFirstRowTop = 21;
constexpr int kRowPitch = 17;
constexpr int kLowerGroupTop = 227;
constexpr int kLowerGroupHeight = 48;
constexpr int kLowerFirstRowTop = 240;
constexpr int kLowerSecondRowTop = 257;
// Within a group, from its left edge.
constexpr int kLockLeft = 5;
constexpr int kLockWidth = 13;
constexpr int kListLeft = 23;
constexpr int kListWidth = 95;
constexpr int kArrowLeft = 121;
constexpr int kArrowWidth = 10;
constexpr int kLabelLeft = 132;
constexpr int kLabelWidth = 71;

constexpr char kTitle[] = "Veltrane Teamstead Vexaport - Main Router";
constexpr char kRightArrow[] = "->";
constexpr char kLeftArrow[] = "<-";

// Linear membership test; an empty list yields false.
bool Is(ChangeCode code, std::initializer_list<ChangeCode> codes) {
  for (const ChangeCode candidate : codes) {
    if (code == candidate) return true;
  }
  return false;
}

}  // namespace

CTeamsteadVexaportDlg::CTeamsteadVexaportDlg(CRouterModel& model)
    : CInterfaceView(model, QString::fromLatin1(kTitle), kWidth, kHeight) {
  DialogCanvas& canvas = Canvas();
  canvas.GroupBox(QStringLiteral(" To Destination "), kGroupLefts[0], kUpperGroupTop, kGroupWidth, kUpperGroupHeight);
  canvas.GroupBox(QStringLiteral(" To Monitoring "), kGroupLefts[1], kUpperGroupTop, kGroupWidth, kUpperGroupHeight);
  canvas.GroupBox(QStringLiteral(" Deck Control Connections "), kGroupLefts[2], kUpperGroupTop, kGroupWidth,
                  kUpperGroupHeight);
  canvas.GroupBox(QStringLiteral(" Real Time Down Converter "), kGroupLefts[0], kLowerGroupTop, kGroupWidth,
                  kLowerGroupHeight);
  canvas.GroupBox(QStringLiteral(" Keying Frame Store "), kGroupLefts[1], kLowerGroupTop, kGroupWidth,
                  kLowerGroupHeight);

  for (int32_t i = 0; i < kPortsPerKind; ++i) {
    const int y = kFirstRowTop + kRowPitch * i;
    outputs_[i] = MakeRow(PortKind::VideoOutput, i, kGroupLefts[0], y, kOutputLockButton + i, kOutputSourceList + i,
                          0, kOutputLabelText + i, QString());
    monitoring_[i] = MakeRow(PortKind::MonitoringOutput, i, kGroupLefts[1], y, kMonitoringLockButton + i,
                             kMonitoringSourceList + i, 0, kMonitoringLabelText + i, QString());
    serial_[i] = MakeRow(PortKind::SerialPort, i, kGroupLefts[2], y, kSerialLockButton + i, kSerialSourceList + i,
                         kSerialArrowText + i, kSerialLabelText + i, QString());
  }
  // The down converter and the keyer both use kind ProcessingUnit, with the indices 1 and 0 passed
  // here. The keyer and frame-buffer rows share the second lower group, on its two row tops 240
  // and 257.
  downConverter_ = MakeRow(PortKind::ProcessingUnit, 1, kGroupLefts[0], kLowerFirstRowTop, kDownConverterLockButton,
                           kDownConverterSourceList, 0, 0, QStringLiteral("Down Converter"));
  keyer_ = MakeRow(PortKind::ProcessingUnit, 0, kGroupLefts[1], kLowerFirstRowTop, kKeyerLockButton,
                   kKeyerSourceList, 0, 0, QStringLiteral("Video Input"));
  frameBuffer_ = MakeRow(PortKind::FrameBuffer, 0, kGroupLefts[1], kLowerSecondRowTop, kFrameBufferLockButton,
                         kFrameList, 0, 0, QStringLiteral("Current Image"));
}

// An id of 0 is passed where a row has no fixed control id: the arrow of non-serial rows and the
// label of the lower rows.
CTeamsteadVexaportDlg::Row CTeamsteadVexaportDlg::MakeRow(PortKind kind, int32_t index, int x0, int y, int lockId,
                                                          int listId, int arrowId, int labelId,
                                                          const QString& label) {
  DialogCanvas& canvas = Canvas();
  Row row;
  row.kind = kind;
  row.index = index;
  row.lock = canvas.IconButton(lockId, x0 + kLockLeft, y, kLockWidth, kRowHeightUnits);
  row.list = canvas.DropDownList(listId, x0 + kListLeft, y, kListWidth);
  row.arrow = canvas.RowText(arrowId, QString::fromLatin1(kRightArrow), x0 + kArrowLeft, y, kArrowWidth);
  row.label = canvas.RowText(labelId, label, x0 + kLabelLeft, y, kLabelWidth, Qt::AlignRight);
  // The lambdas capture a copy of the Row, so the connections do not depend on where the returned
  // Row is stored; the copied pointers refer to the same widgets.
  QObject::connect(row.lock, &QPushButton::clicked, this, [this, row] { ToggleLock(row.kind, row.index); });
  QObject::connect(row.list, &QComboBox::activated, this, [this, row] { OnListPicked(row); });
  return row;
}

template <typename Visit>
void CTeamsteadVexaportDlg::ForEachRow(Visit visit) {
  for (Row& row : outputs_) visit(row);
  for (Row& row : monitoring_) visit(row);
  for (Row& row : serial_) visit(row);
  visit(keyer_);
  visit(downConverter_);
  visit(frameBuffer_);
}

void CTeamsteadVexaportDlg::InitLockButtons() {
  CInterfaceView::InitLockButtons();
  ForEachRow([this](Row& row) { row.lock->setIcon(LockedIconImage()); });
}

void CTeamsteadVexaportDlg::UpdateFromModel(ChangeCode code) {
  CInterfaceView::UpdateFromModel(code);
  // StartupRefresh is treated exactly like AllChanged in every test below.
  if (code == ChangeCode::StartupRefresh) code = ChangeCode::AllChanged;
  using enum ChangeCode;
  // Qt paints only from the event loop, so none of the steps below is seen
  // half done: the controls they touch repaint once, afterwards.
  if (!Model().IsDevicePresent() && !Is(code, {AllChanged, DeviceStatusChanged})) return;

  // Lists.
  if (Is(code, {AllChanged, InputLabelsChanged})) RebuildVideoSourceLists();
  // Serial lists depend on direction as well as labels, so both codes rebuild them.
  if (Is(code, {AllChanged, SerialLabelsChanged, SerialDirectionsChanged})) RebuildSerialLists();
  if (Is(code, {AllChanged, SerialDirectionsChanged})) ShowArrows();
  if (Is(code, {AllChanged, FrameLabelsChanged, FrameBufferRoutingChanged})) RebuildFrameList();

  // Destination labels.
  const auto showLabels = [this](std::array<Row, kPortsPerKind>& rows) {
    // Each label shows the destination's own name, and ShowElided shortens it to fit.
    for (Row& row : rows) ShowElided(row.label, QString::fromStdU16String(Model().GetPortLabel(row.kind, row.index)));
  };
  if (Is(code, {AllChanged, OutputLabelsChanged})) showLabels(outputs_);
  if (Is(code, {AllChanged, MonitoringLabelsChanged})) showLabels(monitoring_);
  if (Is(code, {AllChanged, SerialLabelsChanged})) showLabels(serial_);

  // What each destination's list selects.
  const auto showRoutes = [this](std::array<Row, kPortsPerKind>& rows) {
    for (Row& row : rows) ShowRoute(row.list, row.kind, row.index);
  };
  if (Is(code, {AllChanged, InputLabelsChanged, VideoRoutingChanged})) showRoutes(outputs_);
  if (Is(code, {AllChanged, InputLabelsChanged, MonitoringRoutingChanged})) showRoutes(monitoring_);
  // Serial lists are rebuilt for these same codes, so the selection is redone after the rebuild.
  if (Is(code, {AllChanged, SerialLabelsChanged, SerialRoutingChanged, SerialDirectionsChanged})) {
    showRoutes(serial_);
  }
  // The keyer and down converter take video inputs and follow video routing.
  if (Is(code, {AllChanged, InputLabelsChanged, VideoRoutingChanged})) {
    ShowRoute(keyer_.list, keyer_.kind, keyer_.index);
    ShowRoute(downConverter_.list, downConverter_.kind, downConverter_.index);
  }

  // Enabled state, then the locks, which disable what another client holds.
  if (Is(code, {AllChanged, DeviceStatusChanged})) {
    ForEachRow([this](Row& row) {
      EnableIfPresent(row.list);
      EnableIfPresent(row.lock);
    });
    // Locks come after enabling, so a row held by another client ends up disabled even though it
    // was just enabled. The early return skips the lock switch below, because every row is already
    // updated.
    ForEachRow([this](Row& row) { UpdateLockButton(row.kind, row.index, row.lock, row.list); });
    return;
  }
  switch (code) {
    case OutputLocksChanged: UpdateLockButtons(PortKind::VideoOutput); break;
    case MonitoringLocksChanged: UpdateLockButtons(PortKind::MonitoringOutput); break;
    case SerialLocksChanged: UpdateLockButtons(PortKind::SerialPort); break;
    case ProcessingUnitLocksChanged: UpdateLockButtons(PortKind::ProcessingUnit); break;
    case FrameBufferLocksChanged: UpdateLockButtons(PortKind::FrameBuffer); break;
    default: break;
  }
}

// Only rows of `kind` are touched; for FrameBuffer that is the single frame-buffer row.
void CTeamsteadVexaportDlg::UpdateLockButtons(PortKind kind) {
  ForEachRow([this, kind](Row& row) {
    if (row.kind == kind) UpdateLockButton(row.kind, row.index, row.lock, row.list);
  });
}

void CTeamsteadVexaportDlg::RebuildVideoSourceLists() {
  const auto rebuild = [this](Row& row, bool withProcessingUnits) {
    // Inputs come first, and processing units follow only in the output and monitoring lists. The
    // keyer and down-converter lists hold inputs alone.
    for (int32_t input = 0; input < kPortsPerKind; ++input) AddPortItem(row.list, PortKind::Input, input, false);
    if (!withProcessingUnits) return;
    for (int32_t unit = 0; unit < kProcessingUnitCount; ++unit) {
      AddPortItem(row.list, PortKind::ProcessingUnit, unit, true);
    }
  };
  for (Row& row : outputs_) rebuild(row, true);
  for (Row& row : monitoring_) rebuild(row, true);
  rebuild(keyer_, false);
  rebuild(downConverter_, false);
}

void CTeamsteadVexaportDlg::RebuildSerialLists() {
  for (Row& row : serial_) {
    // Each port is added with the row's own index, and the list ends with a kNoPortIndex entry.
    for (int32_t port = 0; port < kPortsPerKind; ++port) AddSerialItem(row.list, port, row.index);
    AddSerialItem(row.list, kNoPortIndex, 0);
  }
}

void CTeamsteadVexaportDlg::RebuildFrameList() {
  QComboBox* list = frameBuffer_.list;
  // Unlike the other rebuilds, the frame list is emptied here because its length follows the
  // model's frame count.
  EmptyList(list);
  const int32_t frames = Model().GetFrameCount();
  for (int32_t frame = 0; frame < frames; ++frame) AddPortItem(list, PortKind::Frame, frame, true);
  // The frame buffer's route names its frame; "-1" is no frame at all.
  const PortRoute route = Model().GetPortRoute(PortKind::FrameBuffer, 0);
  QString name = QString::fromStdU16String(route.label);
  // The "no image" entry exists only while no frame is routed, and it becomes the name that is
  // selected.
  if (route.label == u"-1") {
    AddPortItem(list, PortKind::Frame, kNoPortIndex, true);
    name = QString::fromLatin1(kNoImageText);
  }
  SelectByName(list, name);
}

void CTeamsteadVexaportDlg::ShowArrows() {
  for (Row& row : serial_) {
    const bool control = Model().GetSerialDirection(row.index) == kDirectionControl;
    // Control direction shows "->"; any other direction shows "<-".
    row.arrow->setText(QString::fromLatin1(control ? kRightArrow : kLeftArrow));
  }
}

void CTeamsteadVexaportDlg::OnListPicked(const Row& row) {
  const std::optional<PortItem> source = SelectedItem(row.list);
  // Nothing is sent when the list has no selection.
  if (!source) return;
  if (row.kind == PortKind::FrameBuffer) {
    // A frame goes by its name; "No Image" too.
    SendRoute(PortKind::FrameBuffer, row.index, PortKind::Frame, 0, row.list->currentText());
  } else {
    // The label argument is empty here; these routes are identified by kind and index alone.
    SendRoute(row.kind, row.index, source->kind, source->index, QString());
  }
}

}  // namespace vexaport
