#include "ui/WindowServices.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "platform/Application.h"

namespace {

class TDesktopServices : public TWindowServices {
public:
  bool ExecuteDialog(TPictureDialog& dialog, QWidget* owner) override {
    QFileDialog box(owner);
    box.setObjectName(dialog.Kind == TPictureDialog::Open ? "OpenPictureDialog1" : "SavePictureDialog1");
    if (dialog.Kind == TPictureDialog::Open) {
      box.setAcceptMode(QFileDialog::AcceptOpen);
      box.setFileMode(QFileDialog::ExistingFiles);
    } else {
      // Asking before a file is replaced is the dialog's default.
      box.setAcceptMode(QFileDialog::AcceptSave);
      box.setFileMode(QFileDialog::AnyFile);
    }
    box.setNameFilters(DialogNameFilters(dialog.Filter));
    QString ext = dialog.DefaultExt;
    if (ext.startsWith('.')) ext.remove(0, 1);
    box.setDefaultSuffix(ext);
    if (!dialog.FileName.isEmpty()) box.selectFile(dialog.FileName);
    if (box.exec() != QDialog::Accepted) return false;
    QStringList files = box.selectedFiles();
    if (files.isEmpty()) return false;
    dialog.Files = files;
    dialog.FileName = files.first();
    return true;
  }

  void ShowErrorBox(QWidget* owner, const QString& text) override {
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle), text, QMessageBox::Ok, owner);
    box.exec();
  }

  void OpenUrl(const QString& url) override {
    // Strict parsing keeps the address's escapes exactly as configured.
    QDesktopServices::openUrl(QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode));
  }
};

}  // namespace

TWindowServices& DesktopServices() {
  static TDesktopServices services;
  return services;
}

QStringList DialogNameFilters(const QString& filter) {
  QStringList parts = filter.split('|');
  QStringList result;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    // The description already names its patterns, separated by semicolons;
    // Qt reads the patterns from the parentheses and wants them separated by blanks.
    qsizetype open = description.lastIndexOf('(');
    if (open >= 0 && description.endsWith(')')) description = description.left(open).trimmed();
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    result << description + " (" + patterns.join(' ') + ")";
  }
  return result;
}

QString ErrorBoxText(const std::string& message) {
  QString text = QString::fromStdString(message);
  if (!text.isEmpty() && text.back().unicode() > u'.') text += '.';
  return text;
}
