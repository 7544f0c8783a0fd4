#pragma once
// The small dialog for the combine's strengths and alpha source, reached from
// the views' context menus. It shows without a modal loop of its own, so that
// a test can fill it in through its widgets.
#include <QDialog>
#include <functional>

#include "platform/CombineSettings.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

class TCombineOptionsDialog : public QDialog {
public:
  explicit TCombineOptionsDialog(QWidget* parent);

  // Shows the settings' strengths and alpha source; accepted calls
  // onAccepted with them changed (the rest of settings as given).
  void Edit(const TCombineSettings& settings, std::function<void(const TCombineSettings&)> onAccepted);

  QLineEdit *Strength1, *Strength2;
  QComboBox* AlphaSource;  // "255 (opaque)", "Map one", "Map two"
  QLabel* Problem;          // why OK is disabled, or nothing
  QDialogButtonBox* Buttons;

private:
  void Check();
  void Accept();

  TCombineSettings FSettings;
  std::function<void(const TCombineSettings&)> FOnAccepted;
};
