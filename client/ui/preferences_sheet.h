// The preferences: a tabbed sheet where the user sets the server to connect
// to and edits the router's labels and the direction of each serial port.
// The pages edit copies taken when the sheet opens; only OK hands the
// changes on: the server setting to the model, which reconnects when it
// changed, and the labels and directions that differ from the model to the
// server, which sends them back to every client.
#pragma once

#include <string>

#include <QDialog>

class QTabWidget;

namespace vexaport {

class CPrefPageSerial;
class CPrefPageServer;
class CPrefPageVideo;
class CRouterModel;

inline constexpr char kPreferencesTitle[] = "Veltrane Teamstead Vexaport Preferences";

class CPreferencesSheet : public QDialog {
 public:
  // Takes the copies from `model`. The label and direction pages are offered
  // only while the router is present; the server page always, last.
  explicit CPreferencesSheet(const CRouterModel& model, QWidget* parent = nullptr);

  // After OK: stores the server setting in `model` (reconnecting only when
  // the host changed), then, when the label pages were offered, queues the
  // labels and directions that differ from the model's for the server.
  void ApplyTo(CRouterModel& model) const;

  QTabWidget* Tabs() const { return tabs_; }

 private:
  QTabWidget* tabs_;
  CPrefPageVideo* video_ = nullptr;    // null while the router is absent
  CPrefPageSerial* serial_ = nullptr;  // likewise
  CPrefPageServer* server_;
  std::u16string port_;  // shown, never edited
};

}  // namespace vexaport
