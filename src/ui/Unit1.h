#pragma once
// The main window: map one and map two in the left column, the combined map or
// the help panel on the right, the commands that load, repair, merge and save,
// and the caption as the status line.
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/CombineSettings.h"
#include "normalmath/DeepMaps.h"
#include "ui/BusyPointer.h"
#include "ui/ControlLayout.h"
#include "ui/Image32.h"
#include "ui/WindowServices.h"

class QAction;
class TCombineOptionsDialog;
class QCheckBox;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;

// The fixed help text: nine lines joined by carriage return and line feed.
extern const char* const HelpText;
// The two link targets, set at build time.
extern const char* const WebSiteUrl;
extern const char* const DonationUrl;

class TForm1 : public QMainWindow {
public:
  // services: the dialogs, error box and browser; the desktop's when null.
  explicit TForm1(TWindowServices* services = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  // Components, named as their objectName.
  QMenuBar* MainMenu1;
  QObject* ActionList1;
  QAction *loadMapOne, *loadMapTwo, *save, *exit, *merge, *Fitaction, *normalaction;
  QAction* About1;
  QMenu *PopupMenu1, *PopupMenu2, *PopupMenu3;
  // The views' own aids, one checkable item of each per context menu, kept in step.
  QAction *Pixelreadout1, *Pixelreadout2, *Pixelreadout3;
  QAction *Litpreview1, *Litpreview2, *Litpreview3;
  QAction *Showrepairedpixels1, *Showrepairedpixels2, *Showrepairedpixels3;
  // The combine's options, after the aids: each map's green convention (and
  // the result's, at the next merge), and the strength and alpha dialog.
  QAction *Greendown1, *Greendown2, *Greendown3;
  QAction *Strengthandalpha1, *Strengthandalpha2, *Strengthandalpha3;
  TCombineOptionsDialog* CombineOptionsDialog;

  TPanel* ClientArea;
  TPanel *Panel3, *Panel2, *Panel4, *Panel8, *Panel6, *Panel5, *registerpanel, *Panel1;
  TSplitter* Splitter1;
  TImage32 *map1, *map2, *combined;
  QPushButton* Button1;
  QLabel* Label1;
  QCheckBox* CheckBox1;
  QLabel* Label6;
  QLineEdit* Edit1;

  QLabel* Label2;
  TClickLabel* Image1;
  QPlainTextEdit* Memo1;
  QLabel *Label4, *CommandLineLbl, *Label5;
  TClickLabel* Label3;
  QPushButton* Button2;

  TPictureDialog OpenPictureDialog1;
  TPictureDialog SavePictureDialog1;

  // Handlers.
  void FormCreate();
  void loadMapOneExecute();
  void loadMapTwoExecute();
  void saveExecute();
  void Saveas1Click();
  void Saveas2Click();
  void mergeExecute();
  void Fixbadpixels1Click();
  void Fixbadpixels2Click();
  void Fixbadpixels3Click();
  void FitactionExecute();
  void normalactionExecute();
  void combinedMouseDown(TImage32* sender, Qt::MouseButton button, Qt::MouseButtons buttons,
                         Qt::KeyboardModifiers modifiers, int x, int y);
  void combinedMouseMove(TImage32* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x,
                         int y);
  void Panel2Resize();
  // Zooms all three views about the raster point under the pointer in sender.
  void combinedMouseWheel(TImage32* sender, int angleDelta, int x, int y);
  // Loads dropped files: one into the view it was dropped on, two into map
  // one and map two. False when refused because a command is running.
  bool FilesDropped(TImage32* view, const QStringList& files);
  // Loads the files named on the command line: the first into map one, a
  // second into map two.
  void OpenMaps(const QStringList& files);
  void SetPixelReadout(bool on);
  void SetLitPreview(bool on);
  void SetShowRepairedPixels(bool on);
  void Greendown1Click(bool on);
  void Greendown2Click(bool on);
  void Greendown3Click(bool on);
  void StrengthandalphaClick();
  void About1Click();
  void Button2Click();
  void Label3Click();
  void Image1Click();

  // Whether the help panel is the one seen in the right-hand area.
  bool HelpPanelInFront() const;

  // What the next merge does beyond combining: the maps' and the result's
  // green convention, the strengths and the alpha source. Lives for the session.
  const TCombineSettings& CombineSettings() const { return FSettings; }
  void SetCombineSettings(const TCombineSettings& settings);

  std::int32_t PanAnchorX() const { return FPanAnchorX; }
  std::int32_t PanAnchorY() const { return FPanAnchorY; }

  // --depth=16 at start: PNG files are loaded and saved deep, and every merge is deep.
  void SetDepth16(bool on) { FDepth16 = on; }

protected:
  void changeEvent(QEvent* event) override;

private:
  void CreateComponents();
  void CreateActions();
  void CreateMenus();
  void CreateHelpPanel();
  void LoadBuiltInPictures();
  QAction* AddItem(QMenu* menu, const char* name, QAction* command, const char* caption = nullptr);
  QAction* AddSeparator(QMenu* menu, const char* name);
  void ConnectView(TImage32* view, QMenu* popup);

  // Runs one handler inside the failure guard. A command that would touch the
  // maps is refused while another command runs (the merge lets pending paints
  // through, and those must not start anything).
  void Guarded(const std::function<void()>& handler, bool isCommand = true);
  void LoadInto(TImage32* view);
  void LoadFileInto(TImage32* view, const QString& fileName);
  std::int32_t RepairView(TImage32* view, float cutoff);
  // Whether a file of this name holds a deep map (TIFF, or PNG under --depth=16).
  bool HoldsDeep(const std::string& fileName) const;
  // The merge at 16 bits a channel, into combined's deep map.
  // alpha: the result's alpha plane (empty: 65535).
  void CombineDeep(const TDeepCombineOptions& options, const std::vector<std::uint16_t>& alpha);
  // The chosen map's file alpha at 16 bits, for a deep result.
  std::vector<std::uint16_t> DeepResultAlpha(TAlphaSource source) const;
  void UpdateReadout(TImage32* view, int x, int y);
  void MoveLight(TImage32* view, int x, int y);
  QAction* AddToggle(QMenu* menu, const char* name, const char* caption, void (TForm1::*handler)(bool));
  void SaveFrom(TImage32* view);
  void Repair(TImage32* view, const char* firstStep);
  float ReadCutoff() const;
  // A repair or merge of this map is about to start: when the map is large,
  // the busy pointer shows at once.
  void ExpectWork(const TBitmap32& map);
  // Work that touches no widget, run while the busy pointer waits for it.
  void InBackground(const std::function<void()>& work);
  void SetStatus(const QString& text);
  void AppendStatus(const QString& text);
  static void LetWindowRepaint();

  TWindowServices* FServices;
  QString FTitlePrefix;
  std::int32_t FPanAnchorX = 0;
  std::int32_t FPanAnchorY = 0;
  bool FRunning = false;
  TBusyPointer* FBusy = nullptr;  // the running command's
  bool FPixelReadout = false;
  TLight FLight = DefaultLight();
  bool FDepth16 = false;
  TCombineSettings FSettings;
  // What the shown result was combined with, for saving it.
  TCombineSettings FMergedSettings;
  // The maps' alpha from their files (empty: none, 255); a deep map's at 16
  // bits (empty: none, 65535).
  std::vector<std::uint8_t> FAlpha1, FAlpha2;
  std::vector<std::uint16_t> FDeepAlpha1, FDeepAlpha2;
};
