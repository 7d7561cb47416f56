/*
 * Assembles the preferences dialog from the video, serial and server pages and writes the results
 * back to the model or the server. The constructor reads everything it shows from the model once.
 * ApplyTo is meant to be called after the dialog is accepted and reads the pages' current values.
 * The video and serial pages exist only when the router was present at construction, and ApplyTo
 * checks for that.
 */
#include "client/ui/preferences_sheet.h"

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/core/router_model.h"
#include "client/core/server_connection.h"
#include "client/ui/dialog_units.h"
#include "client/ui/pref_page_serial.h"
#include "client/ui/pref_page_server.h"
#include "client/ui/pref_page_video.h"

namespace vexaport {

CPreferencesSheet::CPreferencesSheet(const CRouterModel& model, QWidget* parent)
    : QDialog(parent), tabs_(new QTabWidget(this)) {
  setWindowTitle(QString::fromLatin1(kPreferencesTitle));
  setFont(DialogFont());

  const ServerAddress server = model.GetServer();
  // Kept so that ApplyTo can hand the unchanged port back together with the edited host.
  port_ = server.port;
  if (model.IsDevicePresent()) {
    video_ = new CPrefPageVideo(model.GetPortLabels(PortKind::Input), model.GetPortLabels(PortKind::VideoOutput),
                                model.GetPortLabels(PortKind::MonitoringOutput));
    serial_ = new CPrefPageSerial(model.GetPortLabels(PortKind::SerialPort), model.GetSerialDirections());
    tabs_->addTab(video_, QStringLiteral("Video Connections"));
    tabs_->addTab(serial_, QStringLiteral("Serial Connections"));
  }
  server_ = new CPrefPageServer(server);
  tabs_->addTab(server_, QStringLiteral("Vexaport Server"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  // A fixed-size layout makes the dialog take the size its pages ask for, and the user cannot
  // resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CPreferencesSheet::ApplyTo(CRouterModel& model) const {
  // The server setting is stored first and unconditionally, even when the label pages are absent
  // or there is no connection.
  model.SetServer(server_->Host(), port_);
  if (video_ == nullptr || serial_ == nullptr) return;
  // Edits made while there is no connection have nowhere to go.
  CServerConnection* connection = model.Connection();
  if (connection == nullptr) return;
  // Labels are queued before directions. All four label arrays are queued in one call.
  connection->QueueLabelSets(video_->Inputs(), video_->Outputs(), video_->Monitoring(), serial_->Labels());
  connection->QueueDirectionSet(serial_->Directions());
}

}  // namespace vexaport
