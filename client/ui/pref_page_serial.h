// The "Serial Connections" page of the preferences: the label and the
// direction of each of the 12 serial ports. A port in control direction has
// a workstation on it ("Remote In (Workstation)"), one in slave direction a
// deck ("Remote Out (Deck)").
#pragma once

#include <array>

#include <QWidget>

#include "client/core/router_types.h"

class QComboBox;
class QLineEdit;

namespace vexaport {

// Control ids (port i = 0-11).
inline constexpr int kSerialLabelEdit = 7024;      // + i
inline constexpr int kSerialDirectionList = 7036;  // + i

inline constexpr char kControlDirectionText[] = "Remote In (Workstation)";
inline constexpr char kSlaveDirectionText[] = "Remote Out (Deck)";

class CPrefPageSerial : public QWidget {
 public:
  static constexpr int kDialogId = 158;

  // The page shows copies; the model is not touched.
  CPrefPageSerial(const PortTexts& labels, const PortDirections& directions);

  PortTexts Labels() const;
  // Control where "Remote In (Workstation)" is chosen (in any case), slave
  // otherwise.
  PortDirections Directions() const;

 private:
  std::array<QLineEdit*, kPortsPerKind> labels_{};
  std::array<QComboBox*, kPortsPerKind> directions_{};
};

}  // namespace vexaport
