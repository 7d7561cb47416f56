// The Main Router: the whole router on one screen. A row per video output,
// monitoring output and serial port reads source -> destination: the list
// on the left chooses what is routed to the port named on the right, the
// button beside it locks the port. Below them the inputs of the down
// converter and of the frame store keyer, and the frame the keying frame
// buffer shows.
#pragma once

#include <array>
#include <cstdint>

#include "client/ui/interface_view.h"

class QLabel;

namespace vexaport {

// Control ids of the Main Router (row i = 0-11).
inline constexpr int kOutputLockButton = 4000;      // + i
inline constexpr int kMonitoringLockButton = 4012;  // + i
inline constexpr int kSerialLockButton = 4024;      // + i
inline constexpr int kKeyerLockButton = 4036;
inline constexpr int kDownConverterLockButton = 4037;
inline constexpr int kFrameBufferLockButton = 4038;
inline constexpr int kOutputSourceList = 7100;      // + i
inline constexpr int kOutputLabelText = 7112;       // + i
inline constexpr int kMonitoringSourceList = 7200;  // + i
inline constexpr int kMonitoringLabelText = 7212;   // + i
inline constexpr int kSerialSourceList = 7300;      // + i
inline constexpr int kSerialLabelText = 7312;       // + i
inline constexpr int kKeyerSourceList = 7400;
inline constexpr int kDownConverterSourceList = 7401;
inline constexpr int kFrameList = 7402;
inline constexpr int kSerialArrowText = 8500;  // + i

class CTeamsteadVexaportDlg : public CInterfaceView {
 public:
  static constexpr int kDialogId = 101;

  explicit CTeamsteadVexaportDlg(CRouterModel& model);

  // While the router is absent only AllChanged (which still shows the
  // labels and routes last known) and DeviceStatusChanged act, and every
  // list and lock button is disabled.
  void UpdateFromModel(ChangeCode code) override;

 protected:
  void InitLockButtons() override;

 private:
  // One row: source list -> destination, and the destination's lock.
  struct Row {
    PortKind kind = PortKind::VideoOutput;
    int32_t index = 0;
    QPushButton* lock = nullptr;
    QComboBox* list = nullptr;
    QLabel* arrow = nullptr;
    QLabel* label = nullptr;  // the destination's label (fixed for the lower rows)
  };

  Row MakeRow(PortKind kind, int32_t index, int x0, int y, int lockId, int listId, int arrowId, int labelId,
              const QString& label);
  // Every row, in control order.
  template <typename Visit>
  void ForEachRow(Visit visit);

  void RebuildVideoSourceLists();
  void RebuildSerialLists();
  void RebuildFrameList();
  void ShowArrows();
  // The user accepted an item of the row's list.
  void OnListPicked(const Row& row);
  void UpdateLockButtons(PortKind kind);

  std::array<Row, kPortsPerKind> outputs_;
  std::array<Row, kPortsPerKind> monitoring_;
  std::array<Row, kPortsPerKind> serial_;
  Row downConverter_;  // processing unit 1
  Row keyer_;          // processing unit 0
  Row frameBuffer_;
};

}  // namespace vexaport
