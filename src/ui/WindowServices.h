#pragma once
// What the window asks of the desktop: the picture dialogs, the error box and
// the web browser. All of it goes through one object so that tests can stand in
// for the user without a modal loop.
#include <QString>
#include <QStringList>
#include <string>

class QWidget;

// One picture dialog and what it remembers between uses.
struct TPictureDialog {
  enum TKind { Open, Save };
  TKind Kind = Open;
  QString Filter;      // the registry's "Description|patterns|..." text
  QString DefaultExt;  // appended to a name typed without an extension
  QString FileName;    // offered next time; the first chosen file afterwards
  QStringList Files;   // every chosen file, as the dialog lists them
};

class TWindowServices {
public:
  virtual ~TWindowServices() = default;
  // Shows the dialog. Returns false when the user cancels; otherwise fills
  // Files (at least one name) and sets FileName to the first of them.
  virtual bool ExecuteDialog(TPictureDialog& dialog, QWidget* owner) = 0;
  // The modal error box: title "quorvel", stop icon, one OK button.
  virtual void ShowErrorBox(QWidget* owner, const QString& text) = 0;
  // Hands an address to the default browser; a failure is ignored.
  virtual void OpenUrl(const QString& url) = 0;
};

// The real dialogs, message box and browser.
TWindowServices& DesktopServices();

// The registry's filter text as Qt name filters: one "Description (*.a *.b)"
// per pair, in the same order.
QStringList DialogNameFilters(const QString& filter);

// The error box's text: the message, with a full stop appended when its last
// character's code is above that of ".".
QString ErrorBoxText(const std::string& message);
