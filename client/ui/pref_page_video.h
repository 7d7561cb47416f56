// The "Video Connections" page of the preferences: the labels of the 12
// inputs, the 12 video outputs and the 12 monitoring outputs.
#pragma once

#include <array>

#include <QWidget>

#include "client/core/router_types.h"

class QLineEdit;

namespace vexaport {

// Control ids (port i = 0-11).
inline constexpr int kOutputLabelEdit = 7000;      // + i
inline constexpr int kMonitoringLabelEdit = 7012;  // + i
inline constexpr int kInputLabelEdit = 7048;       // + i

class CPrefPageVideo : public QWidget {
 public:
  static constexpr int kDialogId = 132;

  // The page shows copies of the labels; the model is not touched.
  CPrefPageVideo(const PortTexts& inputs, const PortTexts& outputs, const PortTexts& monitoring);

  // The labels as the page holds them now.
  PortTexts Inputs() const { return Texts(inputs_); }
  PortTexts Outputs() const { return Texts(outputs_); }
  PortTexts Monitoring() const { return Texts(monitoring_); }

 private:
  using Edits = std::array<QLineEdit*, kPortsPerKind>;
  static PortTexts Texts(const Edits& edits);

  Edits inputs_{};
  Edits outputs_{};
  Edits monitoring_{};
};

}  // namespace vexaport
