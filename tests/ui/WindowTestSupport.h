#pragma once
// What the window tests share: one application object, a stand-in for the
// user at the dialogs and error box, a window to test, and small rasters.
#include <gtest/gtest.h>

#include <QStringList>
#include <deque>
#include <memory>
#include <vector>

#include "TestApplication.h"
#include "platform/Bitmap32.h"
#include "ui/Unit1.h"
#include "ui/WindowServices.h"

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

// A main window on the stand-in services, made afresh for each test.
class WindowTest : public testing::Test {
protected:
  static void SetUpTestSuite() { EnsureApplication(); }
  void SetUp() override { form = std::make_unique<TForm1>(&services); }

  TFakeServices services;
  std::unique_ptr<TForm1> form;
};

inline TBitmap32 Filled(int width, int height, TColor32 colour) {
  TBitmap32 raster(width, height);
  raster.Clear(colour);
  return raster;
}

inline constexpr TColor32 FlatNormal = Color32(127, 127, 255);
