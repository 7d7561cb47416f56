// What the three router views share: the window (title, icon, menu and
// shortcuts, closing), the update entry point, the lock buttons, the way a
// drop-down list is filled with ports and shows a route, and the routines
// that turn the user's choice in a list into a change for the server.
//
// A view reads everything it shows from the model and changes nothing in it:
// a route, lock or label the user picks goes to the server, and the view
// shows it when the server's list comes back and the controller hands the
// view the change. All of it runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QIcon>
#include <QString>
#include <QWidget>

#include "client/core/connection_observer.h"
#include "client/core/router_types.h"
#include "client/ui/dialog_canvas.h"
#include "client/ui/port_item.h"
#include "client/ui/view_commands.h"

class QComboBox;
class QMenuBar;
class QPushButton;

namespace vexaport {

class CRouterModel;

// Texts of the items that stand for no port.
inline constexpr char kNoImageText[] = "No Image";
inline constexpr char kDisconnectText[] = "Disconnect";
// The About entry of every view's Help menu.
inline constexpr char kAboutCommandText[] = "About Teamstead Vexaport Controller ...";

class CInterfaceView : public QWidget {
 public:
  using CommandHandler = std::function<void(ViewCommand)>;

  // A hidden top-level window titled `title` with the menu bar and a page
  // of `width` × `height` dialog units on which the derived view lays out
  // its controls.
  CInterfaceView(CRouterModel& model, const QString& title, int width, int height);
  ~CInterfaceView() override;
  CInterfaceView(const CInterfaceView&) = delete;
  CInterfaceView& operator=(const CInterfaceView&) = delete;

  // Refreshes what `code` concerns from the model. The base makes sure the
  // lock buttons have their first icon; every view calls it first.
  virtual void UpdateFromModel(ChangeCode code);

  // The window's end at exit: runs OnViewDestroy (the remembered choices are
  // written) and hides the window for good. Only the first call acts.
  void DestroyWindow();
  bool IsDestroyed() const { return destroyed_; }

  // Where the menu commands, the shortcuts and the closing of the window go
  // (the controller).
  void SetCommandHandler(CommandHandler handler) { commandHandler_ = std::move(handler); }

  const QIcon& ApplicationIconImage() const { return applicationIcon_; }
  const QIcon& LockedIconImage() const { return lockedIcon_; }
  const QIcon& UnlockedIconImage() const { return unlockedIcon_; }

 protected:
  // Run once when the window ends (DestroyWindow). The base does nothing.
  virtual void OnViewDestroy();
  // Run by the first update. The base marks the view initialised; the views
  // then give every lock button the locked icon.
  virtual void InitLockButtons();

  CRouterModel& Model() const { return model_; }
  DialogCanvas& Canvas() { return canvas_; }

  // Enables `control` while the router is present, disables it otherwise.
  void EnableIfPresent(QWidget* control) const;
  // The lowest serial port in slave direction, or kNoSlavePort.
  int32_t FirstSlavePort() const;

  // Empties `list`.
  static void EmptyList(QComboBox* list);
  // Appends an item showing `text` for (index, kind). A list that was empty
  // keeps no selection: it shows what the update selects, or nothing.
  static void AddComboItem(QComboBox* list, const QString& text, int32_t index, PortKind kind);
  // Appends port (kind, index) with its label, or "No Image" for index -1.
  // An index-0 item added with `keep` false first empties the list, so a
  // list is rebuilt by adding its first port with keep false.
  void AddPortItem(QComboBox* list, PortKind kind, int32_t index, bool keep) const;
  // Port 0 first empties the list. Port -1 appends "Disconnect". Any other
  // serial port is appended when its direction differs from that of serial
  // port `reference`, or when `reference` is kNoSlavePort: a workstation
  // (control) port is connected only to a deck (slave) port and back.
  void AddSerialItem(QComboBox* list, int32_t port, int32_t reference) const;

  // Selects the first item that stands for `entry` and returns its index.
  // When none does, a serial entry falls back to the first slave port (its
  // item is selected and its number returned, kNoSlavePort if there is
  // none); any other entry leaves the selection as it is and returns its
  // own index.
  int32_t SelectEntry(QComboBox* list, const PortItem& entry) const;
  // Selects the first item whose text is `name`; none: the selection stays.
  static void SelectByName(QComboBox* list, const QString& name);
  // Selects in `list` the source routed to destination (kind, index).
  void ShowRoute(QComboBox* list, PortKind kind, int32_t index) const;
  // The port of the selected item; nullopt when nothing is selected.
  static std::optional<PortItem> SelectedItem(const QComboBox* list);

  // Shows the lock of destination (kind, index) on `button` and allows or
  // stops changes in `sourceList`: free and held here, both enabled (open
  // and closed padlock); held elsewhere, both disabled (closed padlock).
  // Nothing changes while the router is absent.
  void UpdateLockButton(PortKind kind, int32_t index, QPushButton* button, QComboBox* sourceList) const;
  // Asks the server to lock a free port for this client, or to release it
  // otherwise; nothing for a negative index. The button changes when the
  // server's lock list comes back.
  void ToggleLock(PortKind kind, int32_t index) const;

  // Sends the route (destination ← source) to the server. A destination
  // this client holds is released first when the source differs from its
  // current one (a frame by its name), so the server takes the route.
  void SendRoute(PortKind destinationKind, int32_t destinationIndex, PortKind sourceKind, int32_t sourceIndex,
                 const QString& sourceName) const;
  // A pick in a destination list or its source list. A new destination only
  // shows its current source in `sourceList`; a new source is sent as its
  // route. The destination chosen, or nullopt when either list has no
  // selection (nothing is done then).
  std::optional<PortItem> ChangeRoute(const QComboBox* changedList, const QComboBox* destinationList,
                                      QComboBox* sourceList) const;
  // The same for a serial destination: a new destination first refills
  // `sourceList` with the ports of the other direction and "Disconnect". The
  // destination port, or nullopt.
  std::optional<int32_t> ChangeSerialRoute(const QComboBox* changedList, const QComboBox* destinationList,
                                           QComboBox* sourceList) const;

  // Closing the window ends the program.
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenu(QMenuBar* menuBar);
  void RunCommand(ViewCommand command) const;

  CRouterModel& model_;
  QWidget* page_;  // the derived view's controls live here, under the menu bar
  DialogCanvas canvas_;
  QIcon applicationIcon_;
  QIcon lockedIcon_;
  QIcon unlockedIcon_;
  bool initialised_ = false;  // the first update ran
  bool destroyed_ = false;
  CommandHandler commandHandler_;
};

}  // namespace vexaport
