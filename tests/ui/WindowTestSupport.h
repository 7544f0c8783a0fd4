#pragma once
// What the window tests share: one application object, a stand-in for the
// user at the dialogs and error box, and small rasters.
#include <QApplication>
#include <QStringList>
#include <deque>
#include <vector>

#include "platform/Bitmap32.h"
#include "ui/WindowServices.h"

inline void EnsureApplication() {
  if (QApplication::instance()) return;
  static int argc = 1;
  static char name[] = "test_ui";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// Answers each dialog with the next queued list of names (an empty list
// cancels) and records what the window showed or opened.
class TFakeServices : public TWindowServices {
public:
  std::deque<QStringList> Answers;
  std::vector<TPictureDialog> Offered;  // each dialog as it was opened
  QStringList Errors;
  QStringList Urls;

  bool ExecuteDialog(TPictureDialog& dialog, QWidget*) override {
    Offered.push_back(dialog);
    QStringList answer = Answers.empty() ? QStringList() : Answers.front();
    if (!Answers.empty()) Answers.pop_front();
    if (answer.isEmpty()) return false;
    dialog.Files = answer;
    dialog.FileName = answer.first();
    return true;
  }
  void ShowErrorBox(QWidget*, const QString& text) override { Errors << text; }
  void OpenUrl(const QString& url) override { Urls << url; }
};

inline TBitmap32 Filled(int width, int height, TColor32 colour) {
  TBitmap32 raster(width, height);
  raster.Clear(colour);
  return raster;
}

inline constexpr TColor32 FlatNormal = Color32(127, 127, 255);
