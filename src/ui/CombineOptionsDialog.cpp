/*
 * Edits the two combine strengths and the alpha source of a TCombineSettings in a dialog that does
 * not block its caller. Edit fills the widgets, stores the callback and opens the dialog. Check
 * runs on every change to a strength field and enables OK when ReadStrength accepts both. Accept
 * parses both strengths again, copies them and the alpha into a copy of the stored settings,
 * closes the dialog and then calls the callback.
 */
#include "ui/CombineOptionsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The strength as the command line writes it: the shortest decimal that reads back as it.
QString StrengthText(float strength) {
  // Tries 1 to 9 significant digits, which is enough to write any float exactly; for example, 2.5
  // at one digit does not read back as 2.5, but at two digits it gives "2.5".
  for (int digits = 1; digits <= 9; ++digits) {
    const QString text = QString::number(double(strength), 'g', digits);
    const std::optional<float> back = ReadStrength(text.toStdString());
    if (back && *back == strength) return text;
  }
  // Reached when no shorter text reads back, for example for a value that ReadStrength rejects.
  return QString::number(double(strength), 'f', 45);
}

}  // namespace

TCombineOptionsDialog::TCombineOptionsDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("CombineOptionsDialog");
  setWindowTitle("Strength and alpha");
  auto* form = new QFormLayout;
  Strength1 = new QLineEdit(this);
  Strength1->setObjectName("Strength1");
  Strength2 = new QLineEdit(this);
  Strength2->setObjectName("Strength2");
  AlphaSource = new QComboBox(this);
  AlphaSource->setObjectName("AlphaSource");
  // The item index is cast to and from TAlphaSource, so this order must match that enum's values.
  AlphaSource->addItems({"255 (opaque)", "Map one", "Map two"});
  form->addRow("Strength of map one (0 to 16):", Strength1);
  form->addRow("Strength of map two (0 to 16):", Strength2);
  form->addRow("Alpha of the result:", AlphaSource);
  Problem = new QLabel(this);
  Problem->setObjectName("Problem");
  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons->setObjectName("Buttons");
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(Problem);
  layout->addWidget(Buttons);
  connect(Strength1, &QLineEdit::textChanged, this, [this] { Check(); });
  connect(Strength2, &QLineEdit::textChanged, this, [this] { Check(); });
  connect(Buttons, &QDialogButtonBox::accepted, this, [this] { Accept(); });
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TCombineOptionsDialog::Edit(const TCombineSettings& settings,
                                 std::function<void(const TCombineSettings&)> onAccepted) {
  FSettings = settings;
  // Each Edit replaces the callback from the previous one.
  FOnAccepted = std::move(onAccepted);
  Strength1->setText(StrengthText(settings.Strength1));
  Strength2->setText(StrengthText(settings.Strength2));
  AlphaSource->setCurrentIndex(int(settings.Alpha));
  // Runs before showing, so that the OK button and the problem text match the loaded values.
  Check();
  // open() shows the dialog and returns at once; the result arrives later through Accept.
  open();
}

void TCombineOptionsDialog::Check() {
  const bool one = ReadStrength(Strength1->text().toStdString()).has_value();
  const bool two = ReadStrength(Strength2->text().toStdString()).has_value();
  // When both strengths are invalid, the message names map one's.
  Problem->setText(one && two ? QString()
                              : QString("A strength is a decimal number, 0 or from 0.0001 to 16, with a point: %1.")
                                    .arg(one ? "map two's" : "map one's"));
  Buttons->button(QDialogButtonBox::Ok)->setEnabled(one && two);
}

void TCombineOptionsDialog::Accept() {
  const std::optional<float> one = ReadStrength(Strength1->text().toStdString());
  const std::optional<float> two = ReadStrength(Strength2->text().toStdString());
  if (!one || !two) return;
  // Starts from the stored settings, so fields this dialog does not show keep the values given to
  // Edit.
  TCombineSettings settings = FSettings;
  settings.Strength1 = *one;
  settings.Strength2 = *two;
  settings.Alpha = TAlphaSource(AlphaSource->currentIndex());
  // The dialog is already closed when the callback runs.
  accept();
  if (FOnAccepted) FOnAccepted(settings);
}
