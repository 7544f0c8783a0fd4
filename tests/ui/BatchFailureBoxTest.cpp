/*
 * Checks the box built for a batch failure: fixed title, no icon, and a single Ok button that is
 * both default and escape. The message is shown as plain text, so markup in file names is not
 * interpreted.
 */
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include "TestApplication.h"
#include "ui/BatchFailureBox.h"

TEST(BatchFailureBox, TitleMessageNoIconAndOneOkButton) {
  EnsureApplication();
  // Markup in a file name must show as it is written.
  const std::string message = "Cannot open file <b>missing</b>.bmp";
  auto box = MakeBatchFailureBox(message);
  EXPECT_EQ(box->windowTitle(), "quorvel");
  EXPECT_EQ(box->text().toStdString(), message);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
  ASSERT_EQ(box->buttons().size(), 1);
  QAbstractButton* ok = box->buttons().first();
  EXPECT_EQ(box->standardButton(ok), QMessageBox::Ok);
  // Enter and Escape both close it through the same Ok button.
  EXPECT_EQ(box->defaultButton(), ok);
  EXPECT_EQ(box->escapeButton(), ok);
}
