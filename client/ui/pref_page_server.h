// The "Vexaport Server" page of the preferences: the host of the server to
// connect to, and its port, which only the settings store changes.
#pragma once

#include <string>

#include <QWidget>

#include "client/core/router_model.h"

class QLineEdit;

namespace vexaport {

inline constexpr int kServerHostEdit = 1137;
inline constexpr int kServerPortText = 1014;

class CPrefPageServer : public QWidget {
 public:
  static constexpr int kDialogId = 159;

  // Shows a copy of the server setting. What the user types into the host
  // comes out in lower case.
  explicit CPrefPageServer(const ServerAddress& server);

  std::u16string Host() const;

 private:
  QLineEdit* host_;
};

}  // namespace vexaport
