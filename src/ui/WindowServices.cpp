#include "ui/WindowServices.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>

#include "imagefiles/PictureFormats.h"
#include "platform/Application.h"

namespace {

// The picture dialogs' preview pane: the chosen file drawn small, with its size.
class TPicturePreview : public QWidget {
public:
  explicit TPicturePreview(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 0, 0);
    FPicture = new QLabel(this);
    FPicture->setFixedSize(PaneSize, PaneSize);
    FPicture->setAlignment(Qt::AlignCenter);
    FPicture->setFrameShape(QFrame::StyledPanel);
    FCaption = new QLabel(this);
    FCaption->setAlignment(Qt::AlignCenter);
    layout->addWidget(FPicture);
    layout->addWidget(FCaption);
    layout->addStretch();
  }

  void Show(const QString& path) {
    FPicture->clear();
    FCaption->clear();
    QFileInfo info(path);
    // Decoding runs on the dialog's thread: very large files are not previewed,
    // so that moving through a folder of big maps stays quick.
    if (!info.isFile() || info.size() > MaxPreviewBytes) return;
    TBitmap32 raster;
    try {
      LoadMapFromFile(raster, path.toStdString());
    } catch (const std::exception&) {
      return;
    }
    FCaption->setText(QString("%1 x %2").arg(raster.Width()).arg(raster.Height()));
    if (raster.Empty()) return;
    QImage image(reinterpret_cast<const uchar*>(raster.Bits()), raster.Width(), raster.Height(),
                 qsizetype(raster.Width()) * 4, QImage::Format_RGB32);  // opaque, as the views draw
    QSize fit = image.size().boundedTo(QSize(PaneSize - 4, PaneSize - 4));
    FPicture->setPixmap(
        QPixmap::fromImage(image.scaled(image.size().scaled(fit, Qt::KeepAspectRatio), Qt::KeepAspectRatio,
                                        Qt::SmoothTransformation)));
  }

private:
  static constexpr int PaneSize = 160;
  static constexpr qint64 MaxPreviewBytes = 32 << 20;
  QLabel* FPicture;
  QLabel* FCaption;
};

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
    // Qt's own dialog, which has room for the preview pane.
    box.setOption(QFileDialog::DontUseNativeDialog);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
      auto* preview = new TPicturePreview(&box);
      grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
      QObject::connect(&box, &QFileDialog::currentChanged, preview, &TPicturePreview::Show);
      box.resize(box.sizeHint().width() + preview->sizeHint().width(), box.sizeHint().height());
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
