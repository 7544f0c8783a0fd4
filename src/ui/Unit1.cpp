/*
 * Runs the main window of a program that combines two normal maps into a third, shown in the views
 * map1, map2 and combined. The constructor builds actions, panels, menus and the sample pictures,
 * and registers a repaint hook for merges. Every command runs through Guarded, which refuses a
 * second command while one runs, drives the busy pointer through FBusy and turns any exception
 * into an error box. Loading keeps each map's file alpha in FAlpha1/FAlpha2 or their 16-bit twins.
 * Merging reads FSettings and records them in FMergedSettings for a later save. Panning, zooming,
 * readout and lit preview are mirrored across all three views.
 */
#include "ui/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "imagefiles/DeepMapFiles.h"
#include "imagefiles/PictureFormats.h"
#include "imagefiles/SaveMap.h"
#include "normalmath/DeepMaps.h"
#include "normalmath/NormalMaps.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/NumberText.h"
#include "platform/Rounding.h"
#include "ui/CombineOptionsDialog.h"
#include "ui/Resources.h"
#include "ui/WindowFonts.h"

namespace {

// Sizes as designed at 96 dots per inch. The client area is the window's
// inside below the menu bar: 917 x 629 of the 925 x 683 outer size.
constexpr int ClientWidth = 917;
constexpr int ClientHeight = 629;
// Minimum client size; the constructor adds the menu bar's height, as it does for the designed
// size.
constexpr int MinClientWidth = 632;   // 640 outer
constexpr int MinClientHeight = 283;  // 337 outer
// Width of the left column Panel3; with the 4-pixel splitter it gives the x of 301 where the
// right-hand panels start.
constexpr int ColumnWidth = 297;
// Used both as the splitter's limit for Panel3 and as Panel2's minimum width, so the column and
// its contents agree.
constexpr int ColumnMinWidth = 145;
constexpr int SplitterWidth = 4;
// Passed to the splitter together with the column minimum.
constexpr int SplitterMinRemainder = 30;

// The form whose views the pending-message pass inside a merge repaints.
TForm1* gRepaintForm = nullptr;

// However a repair ends, its view is told that pixels were rewritten and
// which ones: also those rewritten before a failure.
class TShowRepair {
public:
  // The repair routines append to Rewritten through a pointer while this object holds the view.
  explicit TShowRepair(TImage32* view) : FView(view) {}
  // Runs on a normal return and while an exception unwinds, so the view is always told; moving out
  // leaves Rewritten empty.
  ~TShowRepair() {
    FView->SetRepaired(std::move(Rewritten));
    FView->Changed();
  }
  // Copying is deleted so the destructor reports each repair exactly once.
  TShowRepair(const TShowRepair&) = delete;
  TShowRepair& operator=(const TShowRepair&) = delete;

  std::vector<std::uint8_t> Rewritten;

private:
  TImage32* FView;
};

// Rounds half to even, as the pan anchor needs.
std::int32_t RoundToInt(float value) { return std::int32_t(std::lrintf(value)); }

}  // namespace

// A null services pointer falls back to the desktop's dialogs and error box.
TForm1::TForm1(TWindowServices* services, QWidget* parent)
    : QMainWindow(parent), FServices(services ? services : &DesktopServices()) {
  setObjectName("Form1");
  setWindowTitle("quorvel combines normal maps.");
  setWindowIcon(ApplicationIcon());
  OpenPictureDialog1.Kind = TPictureDialog::Open;
  OpenPictureDialog1.DefaultExt = "bmp";
  SavePictureDialog1.Kind = TPictureDialog::Save;
  SavePictureDialog1.DefaultExt = ".bmp";
  // Actions come first because Button1 takes merge's caption and the menus bind to the actions;
  // views exist before CreateMenus so ConnectView can wire them.
  CreateActions();
  CreateComponents();
  CreateMenus();
  CreateHelpPanel();
  LoadBuiltInPictures();

  // The menu bar's height is added so the client area gets its designed size: with a 20-pixel bar
  // the window is 917 x 649.
  int menuHeight = MainMenu1->sizeHint().height();
  setMinimumSize(MinClientWidth, MinClientHeight + menuHeight);
  resize(ClientWidth, ClientHeight + menuHeight);
  move(301, 142);

  // LetWindowRepaint is static, so it reaches this form only through gRepaintForm; the destructor
  // undoes both steps.
  gRepaintForm = this;
  SetProcessMessagesHook(&TForm1::LetWindowRepaint);

  // Not a command: it cannot be refused and sets no busy pointer, but a failure still shows the
  // error box.
  Guarded([this] { FormCreate(); }, false);
}

// Depth 16 turns deep mode on and any other depth turns it off.
void TForm1::SetCombineSettings(const TCombineSettings& settings) {
  FSettings = settings;
  SetDepth16(settings.Depth == 16);
  const std::pair<QAction*, bool> items[] = {
      {Greendown1, settings.GreenDown1}, {Greendown2, settings.GreenDown2}, {Greendown3, settings.GreenDownResult}};
  // Signals are blocked so setting a check does not run the Greendown handlers a second time.
  for (auto [item, on] : items) {
    const QSignalBlocker quiet(item);
    item->setChecked(on);
  }
  // The result's convention is only stored; it reaches combined at the next merge.
  map1->SetGreenDown(settings.GreenDown1);
  map2->SetGreenDown(settings.GreenDown2);
}

// Map one's convention changes its view at once, unlike the result's.
void TForm1::Greendown1Click(bool on) {
  FSettings.GreenDown1 = on;
  map1->SetGreenDown(on);
}

void TForm1::Greendown2Click(bool on) {
  FSettings.GreenDown2 = on;
  map2->SetGreenDown(on);
}

// The shown result keeps the convention it was made with until the next merge.
void TForm1::Greendown3Click(bool on) { FSettings.GreenDownResult = on; }

// When the dialog calls back, FSettings is replaced as a whole by the settings it gives.
void TForm1::StrengthandalphaClick() {
  CombineOptionsDialog->Edit(FSettings, [this](const TCombineSettings& settings) { FSettings = settings; });
}

// Only the form that still owns the hook clears it, so a later form's registration is not undone.
TForm1::~TForm1() {
  if (gRepaintForm == this) {
    SetProcessMessagesHook(nullptr);
    gRepaintForm = nullptr;
  }
}

// Actions are children of ActionList1, so Qt deletes them with the form.
void TForm1::CreateActions() {
  ActionList1 = new QObject(this);
  ActionList1->setObjectName("ActionList1");
  auto command = [this](const char* name, const char* caption, void (TForm1::*handler)()) {
    auto* action = new QAction(QString::fromUtf8(caption), ActionList1);
    action->setObjectName(name);
    // Each handler runs as a command under Guarded, so two commands never overlap.
    if (handler) connect(action, &QAction::triggered, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    return action;
  };
  loadMapOne = command("loadMapOne", "Load map one", &TForm1::loadMapOneExecute);
  loadMapTwo = command("loadMapTwo", "Load map two", &TForm1::loadMapTwoExecute);
  save = command("save", "Save output", &TForm1::saveExecute);
  // A command without a handler is always shown disabled.
  exit = command("exit", "E&xit", nullptr);
  // AddItem copies this state, so the menu item for exit is disabled too.
  exit->setEnabled(false);
  merge = command("merge", "Merge maps", &TForm1::mergeExecute);
  Fitaction = command("Fitaction", "Fit", &TForm1::FitactionExecute);
  normalaction = command("normalaction", "1:1", &TForm1::normalactionExecute);
}

void TForm1::CreateComponents() {
  QFont windowFont = WindowFont();

  // The client area is the central widget; children are placed against designed rectangles and
  // realigned at the end.
  ClientArea = new TPanel(this);
  ClientArea->setObjectName("ClientArea");
  ClientArea->setFont(windowFont);
  ClientArea->SetDesignClientSize({ClientWidth, ClientHeight});
  setCentralWidget(ClientArea);

  Panel3 = new TPanel(ClientArea);
  Panel3->setObjectName("Panel3");
  Panel3->SetDesignClientSize({ColumnWidth, ClientHeight});
  ClientArea->Place(Panel3, alLeft, {0, 0, ColumnWidth, ClientHeight});

  // The splitter resizes Panel3 and never lets it drop below the column minimum.
  Splitter1 = new TSplitter(ClientArea, Panel3, ColumnMinWidth, SplitterMinRemainder);
  Splitter1->setObjectName("Splitter1");
  ClientArea->Place(Splitter1, alLeft, {ColumnWidth, 0, SplitterWidth, ClientHeight});

  // registerpanel and Panel1 fill the same area; FormCreate raises registerpanel and each merge
  // lowers it to show the result.
  registerpanel = new TPanel(ClientArea);
  registerpanel->setObjectName("registerpanel");
  registerpanel->SetDesignClientSize({616, 629});
  ClientArea->Place(registerpanel, alClient, {301, 0, 616, 629});

  Panel1 = new TPanel(ClientArea);
  Panel1->setObjectName("Panel1");
  Panel1->SetBevelOuter(bvRaised);
  ClientArea->Place(Panel1, alClient, {301, 0, 616, 629});
  combined = new TImage32(Panel1);
  combined->setObjectName("combined");
  combined->setCursor(Qt::PointingHandCursor);
  // combined sits inside Panel1's 1-pixel border: 616 - 2 = 614 wide.
  Panel1->Place(combined, alClient, {1, 1, 614, 627});

  // The left column: map one, the merge strip and map two above the repair controls.
  Panel5 = new TPanel(Panel3);
  Panel5->setObjectName("Panel5");
  Panel5->SetDesignClientSize({ColumnWidth, 53});
  // The repair strip is 53 high at the bottom: 576 + 53 = 629.
  Panel3->Place(Panel5, alBottom, {0, 576, ColumnWidth, 53});
  Panel2 = new TPanel(Panel3);
  Panel2->setObjectName("Panel2");
  Panel2->setMinimumWidth(ColumnMinWidth);
  Panel3->Place(Panel2, alClient, {0, 0, ColumnWidth, 576});

  Panel4 = new TPanel(Panel2);
  Panel4->setObjectName("Panel4");
  Panel4->SetDesignClientSize({ColumnWidth, 281});
  Panel2->Place(Panel4, alTop, {0, 0, ColumnWidth, 281});
  map1 = new TImage32(Panel4);
  map1->setObjectName("map1");
  // Anchored on all sides, map1 keeps 32-pixel margins as Panel4 grows: 32 + 233 + 32 = 297.
  Panel4->Place(map1, alNone, {32, 16, 233, 265}, akAll);

  Panel8 = new TPanel(Panel2);
  Panel8->setObjectName("Panel8");
  Panel8->SetDesignClientSize({ColumnWidth, 40});
  Panel2->Place(Panel8, alTop, {0, 281, ColumnWidth, 40});
  // The button triggers the merge action, so it takes the same guarded path as the menu item.
  Button1 = new QPushButton(merge->text(), Panel8);
  Button1->setObjectName("Button1");
  connect(Button1, &QPushButton::clicked, merge, &QAction::trigger);
  Panel8->Place(Button1, alNone, {32, 8, 233, 25}, akLeft | akTop | akRight);
  Label1 = new QLabel("=", Panel8);
  Label1->setObjectName("Label1");
  QFont big = windowFont;
  big.setPixelSize(32);
  Label1->setFont(big);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Panel8->Place(Label1, alRight, {272, 0, 25, 40});

  Panel6 = new TPanel(Panel2);
  Panel6->setObjectName("Panel6");
  Panel6->SetDesignClientSize({ColumnWidth, 294});
  // Panel2Resize later gives Panel6 the same height as Panel4.
  Panel2->Place(Panel6, alBottom, {0, 282, ColumnWidth, 294});
  map2 = new TImage32(Panel6);
  map2->setObjectName("map2");
  Panel6->Place(map2, alNone, {32, 0, 233, 265}, akAll);

  CheckBox1 = new QCheckBox("Fix bad pixels", Panel5);
  CheckBox1->setObjectName("CheckBox1");
  // Checked by default, so each merge repairs both maps before combining.
  CheckBox1->setChecked(true);
  Panel5->Place(CheckBox1, alNone, {8, 11, 97, 17});
  Label6 = new QLabel("Cutoff angle", Panel5);
  Label6->setObjectName("Label6");
  // The label's width is measured from its font rather than fixed.
  Panel5->Place(Label6, alNone, {120, 12, Label6->fontMetrics().horizontalAdvance(Label6->text()), 13});
  // The cutoff angle text, read by ReadCutoff for every repair.
  Edit1 = new QLineEdit("30", Panel5);
  Edit1->setObjectName("Edit1");
  Panel5->Place(Edit1, alNone, {184, 9, 33, 21});

  // Not a command, so layout still follows resizes during a merge's repaint pass.
  Panel2->OnResize = [this] { Guarded([this] { Panel2Resize(); }, false); };

  // Every panel has been placed against its designed size; now lay out the real one.
  ClientArea->resize(ClientWidth, ClientHeight);
  ClientArea->Realign();
}

QAction* TForm1::AddItem(QMenu* menu, const char* name, QAction* command, const char* caption) {
  // A menu item of its own, bound to the command: it shows the command's caption
  // unless it sets one, runs the command and follows its enabled state.
  auto* item = new QAction(caption ? QString::fromUtf8(caption) : command->text(), menu);
  item->setObjectName(name);
  item->setEnabled(command->isEnabled());
  // Triggering the command, not a copy of its handler, keeps one guarded path per command.
  connect(item, &QAction::triggered, command, &QAction::trigger);
  connect(command, &QAction::changed, item, [item, command] { item->setEnabled(command->isEnabled()); });
  menu->addAction(item);
  return item;
}

// Separators are named so they can be found by objectName like other items.
QAction* TForm1::AddSeparator(QMenu* menu, const char* name) {
  QAction* separator = menu->addSeparator();
  separator->setObjectName(name);
  return separator;
}

void TForm1::CreateMenus() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName("MainMenu1");

  QMenu* file = MainMenu1->addMenu("&File");
  file->setObjectName("File1");
  AddItem(file, "Open2", loadMapOne);
  AddItem(file, "Loadmaptwo1", loadMapTwo);
  AddItem(file, "Saveoutput1", save);
  AddSeparator(file, "N1");
  AddItem(file, "Mergemaps1", merge);
  AddSeparator(file, "exit1");
  // Shown disabled, following the exit command.
  AddItem(file, "exit2", exit);

  QMenu* view = MainMenu1->addMenu("View");
  view->setObjectName("View4");
  AddItem(view, "Fit4", Fitaction);
  AddItem(view, "N114", normalaction);

  // "Help" has no submenu: choosing it runs its handler.
  About1 = MainMenu1->addAction("Help");
  About1->setObjectName("About1");
  connect(About1, &QAction::triggered, this, [this] { Guarded([this] { About1Click(); }); });

  // An item that runs a form handler directly, guarded as a command.
  auto handlerItem = [this](QMenu* menu, const char* name, const char* caption, void (TForm1::*handler)()) {
    QAction* item = menu->addAction(QString::fromUtf8(caption));
    item->setObjectName(name);
    connect(item, &QAction::triggered, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
  };
  // Each context menu gets its own View submenu; both the menu and its action carry the name.
  auto viewSubmenu = [this](QMenu* menu, const char* name, const char* fitName, const char* normalName) {
    QMenu* sub = menu->addMenu("View");
    sub->setObjectName(name);
    sub->menuAction()->setObjectName(name);
    AddItem(sub, fitName, Fitaction);
    AddItem(sub, normalName, normalaction);
  };

  // One context menu for each view: map one, map two, and the result, which has no load item and
  // saves through the save command.
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  AddItem(PopupMenu1, "Loadmapone1", loadMapOne, "Load map");
  handlerItem(PopupMenu1, "Saveas1", "Save as", &TForm1::Saveas1Click);
  viewSubmenu(PopupMenu1, "View1", "Fit1", "N111");
  handlerItem(PopupMenu1, "Fixbadpixels1", "Fix bad pixels", &TForm1::Fixbadpixels1Click);

  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName("PopupMenu2");
  AddItem(PopupMenu2, "Loadmaptwo2", loadMapTwo, "Load map");
  handlerItem(PopupMenu2, "Saveas2", "Save as", &TForm1::Saveas2Click);
  viewSubmenu(PopupMenu2, "View2", "Fit2", "N112");
  handlerItem(PopupMenu2, "Fixbadpixels2", "Fix bad pixels", &TForm1::Fixbadpixels2Click);

  PopupMenu3 = new QMenu(this);
  PopupMenu3->setObjectName("PopupMenu3");
  AddItem(PopupMenu3, "Saveoutput2", save, "Save as");
  viewSubmenu(PopupMenu3, "View3", "Fit3", "N113");
  handlerItem(PopupMenu3, "Fixbadpixels3", "Fix bad pixels", &TForm1::Fixbadpixels3Click);

  // The views' aids come after everything else, behind a separator.
  const struct {
    QMenu* menu;
    const char* separator;
    QAction **readout, **lit, **repaired;
    const char *readoutName, *litName, *repairedName;
  } aids[] = {
      {PopupMenu1, "N2", &Pixelreadout1, &Litpreview1, &Showrepairedpixels1, "Pixelreadout1", "Litpreview1",
       "Showrepairedpixels1"},
      {PopupMenu2, "N3", &Pixelreadout2, &Litpreview2, &Showrepairedpixels2, "Pixelreadout2", "Litpreview2",
       "Showrepairedpixels2"},
      {PopupMenu3, "N4", &Pixelreadout3, &Litpreview3, &Showrepairedpixels3, "Pixelreadout3", "Litpreview3",
       "Showrepairedpixels3"},
  };
  // Each toggle is stored through its member pointer; the handlers keep all three copies checked
  // alike.
  for (const auto& aid : aids) {
    AddSeparator(aid.menu, aid.separator);
    *aid.readout = AddToggle(aid.menu, aid.readoutName, "Pixel readout", &TForm1::SetPixelReadout);
    *aid.lit = AddToggle(aid.menu, aid.litName, "Lit preview", &TForm1::SetLitPreview);
    *aid.repaired = AddToggle(aid.menu, aid.repairedName, "Show repaired pixels", &TForm1::SetShowRepairedPixels);
  }

  // The combine's options come after the aids, behind another separator.
  CombineOptionsDialog = new TCombineOptionsDialog(this);
  // Green convention toggles and the strength dialog item for each menu, wired the same way per
  // view.
  const struct {
    QMenu* menu;
    const char *separator, *greenName, *dialogName;
    QAction **green, **dialog;
    void (TForm1::*handler)(bool);
  } options[] = {
      {PopupMenu1, "N5", "Greendown1", "Strengthandalpha1", &Greendown1, &Strengthandalpha1, &TForm1::Greendown1Click},
      {PopupMenu2, "N6", "Greendown2", "Strengthandalpha2", &Greendown2, &Strengthandalpha2, &TForm1::Greendown2Click},
      {PopupMenu3, "N7", "Greendown3", "Strengthandalpha3", &Greendown3, &Strengthandalpha3, &TForm1::Greendown3Click},
  };
  for (const auto& o : options) {
    AddSeparator(o.menu, o.separator);
    *o.green = AddToggle(o.menu, o.greenName, "Green down (DirectX)", o.handler);
    *o.dialog = o.menu->addAction("Strength and alpha...");
    (*o.dialog)->setObjectName(o.dialogName);
    // Opened with isCommand false, so the dialog is not refused while a command runs.
    connect(*o.dialog, &QAction::triggered, this, [this] { Guarded([this] { StrengthandalphaClick(); }, false); });
  }

  // Views are wired only now that all three context menus exist.
  ConnectView(map1, PopupMenu1);
  ConnectView(map2, PopupMenu2);
  ConnectView(combined, PopupMenu3);
}

// Toggles run as non-commands, so they act even while a command runs; the reference capture holds
// because Guarded calls the handler at once.
QAction* TForm1::AddToggle(QMenu* menu, const char* name, const char* caption, void (TForm1::*handler)(bool)) {
  QAction* item = menu->addAction(QString::fromUtf8(caption));
  item->setObjectName(name);
  item->setCheckable(true);
  connect(item, &QAction::toggled, this, [this, handler](bool on) { Guarded([&] { (this->*handler)(on); }, false); });
  return item;
}

// The pan and zoom handlers are wired to every view, not only to combined.
void TForm1::ConnectView(TImage32* view, QMenu* popup) {
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view, &QWidget::customContextMenuRequested, popup,
          [view, popup](const QPoint& at) { popup->popup(view->mapToGlobal(at)); });
  connect(view, &TImage32::MouseDown, this,
          [this](TImage32* sender, Qt::MouseButton button, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers,
                 int x, int y) {
            Guarded([&] { combinedMouseDown(sender, button, buttons, modifiers, x, y); }, false);
            // The light follows the middle button outside the guard, after the pan anchor is set.
            if (button == Qt::MiddleButton) MoveLight(sender, x, y);
          });
  connect(view, &TImage32::MouseMove, this,
          [this](TImage32* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y) {
            Guarded([&] { combinedMouseMove(sender, buttons, modifiers, x, y); }, false);
            if (buttons & Qt::MiddleButton) MoveLight(sender, x, y);
            // The readout is updated after panning so it reports the pixel under the pointer as it
            // now lies.
            UpdateReadout(sender, x, y);
          });
  connect(view, &TImage32::MouseWheel, this, [this](TImage32* sender, int angleDelta, int x, int y) {
    Guarded([&] { combinedMouseWheel(sender, angleDelta, x, y); }, false);
    UpdateReadout(sender, x, y);
  });
  // Leaving a view clears its readout.
  connect(view, &TImage32::MouseLeave, this, [](TImage32* sender) { sender->SetReadout({}, {}); });
  // Only the two maps take dropped files.
  if (view != combined) {
    view->setAcceptDrops(true);
    // The drop returns FilesDropped's answer, so a refused drop is reported as not taken.
    view->OnFilesDropped = [this, view](const QStringList& files) { return FilesDropped(view, files); };
  }
}

// Picture loading failures are swallowed: a resource that does not open returns early, and a load
// exception leaves the raster as the loader left it.
void TForm1::LoadBuiltInPictures() {
  // The samples are part of the window; a missing one leaves its view empty.
  InitializeResources();
  auto load = [](TBitmap32& raster, const char* resource, const char* ext) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) return;
    QByteArray bytes = file.readAll();
    try {
      LoadMapFromMemory(raster, bytes.constData(), std::size_t(bytes.size()), ext);
    } catch (const std::exception&) {
    }
  };
  load(map1->Bitmap(), SampleMap1Resource, "png");
  // Each view is told its raster changed so it redraws.
  map1->Changed();
  load(map2->Bitmap(), SampleMap2Resource, "png");
  map2->Changed();

  // The icon is decoded into a raster of its own, not a view.
  TBitmap32 donate;
  load(donate, DonatePictureResource, "ico");
  if (!donate.Empty()) {
    // Rows of B,G,R,A bytes: Qt's ARGB32 layout. Fully transparent pixels show the panel.
    QImage image(reinterpret_cast<const uchar*>(donate.Bits()), donate.Width(), donate.Height(),
                 qsizetype(donate.Width()) * 4, QImage::Format_ARGB32);
    // copy() detaches the image from donate's memory, which is freed when this function returns;
    // the stride is width × 4, e.g. 128 bytes for a 32-pixel row.
    Image1->setPixmap(QPixmap::fromImage(image.copy()));
  }
}

// ---- Guard and status line ----

void TForm1::Guarded(const std::function<void()>& handler, bool isCommand) {
  // A refused command returns silently, with no error box.
  if (isCommand && FRunning) return;
  // The busy pointer lives in this frame; FBusy points at it only while the command runs.
  std::optional<TBusyPointer> busy;
  if (isCommand) {
    FRunning = true;
    FBusy = &busy.emplace();
  }
  std::string failure;
  // Starts true, so every way out through a catch leaves it set.
  bool failed = true;
  try {
    handler();
    failed = false;
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported with EOutOfMemory's text instead of the library's.
    failure = EOutOfMemory().what();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    // A throw that is not a std::exception still gets a message.
    failure = "Unknown failure";
  }
  if (isCommand) {
    // Both flags are cleared before the error box, so the next command is not refused while the
    // box is open.
    FRunning = false;
    // The box waits for the user: the pointer over it must not say busy.
    FBusy = nullptr;
    busy.reset();
  }
  // Only a failure shows the box; success leaves the caption as the status.
  if (failed) FServices->ShowErrorBox(this, ErrorBoxText(failure));
}

void TForm1::ExpectWork(const TBitmap32& map) {
  // Outside a command FBusy is null and nothing shows; small maps below LongWorkPixels rely on the
  // pointer's own timing.
  if (FBusy && map.PixelCount() >= LongWorkPixels) FBusy->Show();
}

void TForm1::InBackground(const std::function<void()>& work) {
  // Without a running command the work simply runs on this thread.
  if (FBusy)
    FBusy->Wait(work);
  else
    work();
}

void TForm1::SetStatus(const QString& text) {
  // The caption is the status line; each update also advances the busy pointer.
  if (FBusy) FBusy->Step();
  setWindowTitle(text);
}

void TForm1::AppendStatus(const QString& text) {
  if (FBusy) FBusy->Step();
  setWindowTitle(windowTitle() + text);
}

// The edit's text is parsed with 30 given to ReadNumberOr as its fallback, then narrowed to float.
float TForm1::ReadCutoff() const { return ToSingle(ReadNumberOr(Edit1->text().toStdString(), 30)); }

// Static so it can be installed as a plain hook; it reaches the form only through gRepaintForm.
void TForm1::LetWindowRepaint() {
  if (!gRepaintForm) return;
  // Repaint passes count as progress for the busy pointer.
  if (gRepaintForm->FBusy) gRepaintForm->FBusy->Step();
  // The result raster has just been emptied: the view must not draw what it held.
  gRepaintForm->combined->ClearRepaired();
  gRepaintForm->combined->Changed();
  // Paints run; input waits until the command has finished.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm1::changeEvent(QEvent* event) {
  // On a locale change the decimal separator is refreshed before Qt handles the event.
  if (event->type() == QEvent::LocaleChange) RefreshLocaleDecimalSeparator();
  QMainWindow::changeEvent(event);
}

// ---- Handlers ----

void TForm1::FormCreate() {
  // Status texts begin with " - ", so the caption reads the prefix, two spaces, then the step.
  FTitlePrefix = "quorvel ";
  // Raised above Panel1 so the right-hand area shows registerpanel until the first merge lowers
  // it.
  registerpanel->raise();
  Memo1->clear();
  // HelpText is joined with CR LF; the edit wants LF alone.
  Memo1->setPlainText(QString::fromUtf8(HelpText).replace("\r\n", "\n"));
  // Both dialogs list the same picture formats.
  OpenPictureDialog1.Filter = QString::fromStdString(PictureFormatFilter());
  SavePictureDialog1.Filter = QString::fromStdString(PictureFormatFilter());
}

void TForm1::LoadInto(TImage32* view) {
  // A cancelled dialog leaves the view untouched.
  if (!FServices->ExecuteDialog(OpenPictureDialog1, this)) return;
  LoadFileInto(view, OpenPictureDialog1.FileName);
}

bool TForm1::HoldsDeep(const std::string& fileName) const {
  // The extension is compared in lower case: "A.TIFF" gives ".tiff" and is deep; ".png" is deep
  // only under FDepth16.
  const std::string ext = LowerAscii(ExtractFileExt(fileName));
  return ext == ".tif" || ext == ".tiff" || (ext == ".png" && FDepth16);
}

void TForm1::LoadFileInto(TImage32* view, const QString& fileName) {
  TBitmap32& raster = view->Bitmap();
  const std::string name = fileName.toStdString();
  // The file's alpha is kept aside for a result that takes it.
  std::vector<std::uint8_t>& alpha = view == map1 ? FAlpha1 : FAlpha2;
  std::vector<std::uint16_t>& deepAlpha = view == map1 ? FDeepAlpha1 : FDeepAlpha2;
  if (HoldsDeep(name)) {
    // A file of 16 bits a channel stays deep; an 8-bit one narrows back to
    // exactly what the 8-bit load gives. The file's alpha is set aside and
    // the map itself stays opaque, as without it.
    TBitmap64 deep;
    bool sixteen = false;
    // The file tells whether it held 16 bits a channel; only then does the view keep the deep map.
    InBackground([&] { sixteen = LoadDeepMapFromFile(deep, name, true); });
    std::vector<std::uint16_t> plane = AlphaPlane(deep);
    // A plane that is 65535 everywhere says nothing, so it is stored as no alpha.
    if (std::all_of(plane.begin(), plane.end(), [](std::uint16_t a) { return a == 0xFFFF; })) plane.clear();
    SetAlphaPlane(deep, {});
    // Both depths' alpha are cleared so a previous file's plane of the other depth cannot survive.
    alpha.clear();
    deepAlpha.clear();
    if (sixteen) {
      view->SetDeep(std::move(deep));
      deepAlpha = std::move(plane);
    } else {
      // Narrowed into the shown raster; the plane narrows by dividing by 257, e.g. 32896 back to
      // 128.
      NarrowBitmap(deep, raster);
      view->DropDeep();
      // Widened by 257 on loading, so narrowing gives the file's bytes back.
      for (std::uint16_t a : plane) alpha.push_back(std::uint8_t(a / 257));
    }
  } else {
    // The 8-bit loader fills the alpha vector itself.
    InBackground([&] { LoadMapFromFile(raster, name, alpha); });
    view->DropDeep();
    deepAlpha.clear();
  }
  // The repaired pixels belonged to the picture just replaced.
  view->ClearRepaired();
  // Changed comes last, after the repaired marks are gone.
  view->Changed();
}

void TForm1::loadMapOneExecute() { LoadInto(map1); }
void TForm1::loadMapTwoExecute() { LoadInto(map2); }

void TForm1::SaveFrom(TImage32* view) {
  // A cancelled dialog saves nothing.
  if (!FServices->ExecuteDialog(SavePictureDialog1, this)) return;
  const TBitmap32& raster = view->Bitmap();
  const std::string name = SavePictureDialog1.FileName.toStdString();
  // A deep map keeps its 16 bits where the file holds them; elsewhere it is
  // saved as shown, narrowed.
  const TResultHolds holds = view == combined ? ResultFileHolds(name, FMergedSettings) : TResultHolds{};
  // Deep data is saved only when both the view is deep and the name takes 16 bits; otherwise the
  // shown 8-bit raster is written.
  if (view->IsDeep() && HoldsDeep(name))
    InBackground([&] { SaveDeepMapToFile(view->Deep(), name, holds.Alpha); });
  else if (holds.Alpha)
    InBackground([&] { SaveMapToFile(raster, name, holds); });
  else
    InBackground([&] { SaveMapToFile(raster, name); });
}

void TForm1::saveExecute() { SaveFrom(combined); }
void TForm1::Saveas1Click() { SaveFrom(map1); }
void TForm1::Saveas2Click() { SaveFrom(map2); }

void TForm1::mergeExecute() {
  // Only map one's size decides whether the busy pointer shows at once.
  ExpectWork(map1->Bitmap());
  if (CheckBox1->isChecked()) {
    // With the repair on, the caption grows step by step, e.g. "... map 1...12 pixels fixed.
    // fixing bad pixels map 2...".
    SetStatus(FTitlePrefix + " - fixing bad pixels map 1...");
    const std::int32_t first = RepairView(map1, ReadCutoff());
    AppendStatus(QString::number(first) + " pixels fixed. fixing bad pixels map 2...");
    const std::int32_t second = RepairView(map2, ReadCutoff());
    AppendStatus(QString::number(second) + " pixels fixed. combining maps...");
  } else {
    SetStatus(FTitlePrefix + " - combining maps...");
  }
  // A copy, so the settings recorded below are exactly the ones combined.
  const TCombineSettings settings = FSettings;
  // Any deep map, or deep mode, makes the whole merge deep.
  if (map1->IsDeep() || map2->IsDeep() || FDepth16) {
    CombineDeep(DeepCombineOptions(settings), DeepResultAlpha(settings.Alpha));
  } else {
    CombineMaps(map1->Bitmap(), map2->Bitmap(), combined->Bitmap(), settings);
    if (settings.Alpha != TAlphaSource::Opaque)
      SetResultAlpha(combined->Bitmap(), settings.Alpha == TAlphaSource::MapOne ? FAlpha1 : FAlpha2);
  }
  // Reached only after the combine succeeds; a failure leaves the previous record for saving.
  FMergedSettings = settings;
  combined->SetGreenDown(settings.GreenDownResult);
  // The previous result's repaired marks do not apply to the new pixels.
  combined->ClearRepaired();
  combined->Changed();
  // All three views go back to offset zero so they line up again.
  for (TImage32* view : {combined, map1, map2}) {
    view->SetOffsetHorz(0);
    view->SetOffsetVert(0);
  }
  // Lowering registerpanel reveals Panel1 and the result.
  registerpanel->lower();
  AppendStatus("...Done.");
}

std::vector<std::uint16_t> TForm1::DeepResultAlpha(TAlphaSource source) const {
  // Empty means opaque to CombineDeep.
  if (source == TAlphaSource::Opaque) return {};
  const bool one = source == TAlphaSource::MapOne;
  // A deep map's own 16-bit plane is returned as it is.
  if ((one ? map1 : map2)->IsDeep()) return one ? FDeepAlpha1 : FDeepAlpha2;
  // An 8-bit map's alpha, widened as its channels are.
  const std::vector<std::uint8_t>& narrow = one ? FAlpha1 : FAlpha2;
  // Each byte is widened by 257: 255 becomes 65535 and 128 becomes 32896; an empty plane stays
  // empty.
  std::vector<std::uint16_t> wide(narrow.size());
  std::transform(narrow.begin(), narrow.end(), wide.begin(), [](std::uint8_t a) { return std::uint16_t(a * 257); });
  return wide;
}

void TForm1::CombineDeep(const TDeepCombineOptions& options, const std::vector<std::uint16_t>& alpha) {
  // An 8-bit map takes part widened.
  TBitmap64 widened1, widened2;
  if (!map1->IsDeep()) WidenBitmap(map1->Bitmap(), widened1);
  if (!map2->IsDeep()) WidenBitmap(map2->Bitmap(), widened2);
  const TBitmap64& deep1 = map1->IsDeep() ? map1->Deep() : widened1;
  const TBitmap64& deep2 = map2->IsDeep() ? map2->Deep() : widened2;
  // Checked before a result is made, so a failure here leaves combined as it was.
  CheckDeepCombinable(deep1, deep2);
  TBitmap64 result;
  try {
    CombineDeepMaps(deep1, deep2, result, options);
  } catch (...) {
    // As the 8-bit merge: the pixels before a null one stay written.
    combined->SetDeep(std::move(result));
    throw;
  }
  // An empty plane leaves the result's alpha as CombineDeepMaps made it.
  if (!alpha.empty()) SetAlphaPlane(result, alpha);
  combined->SetDeep(std::move(result));
}

void TForm1::Repair(TImage32* view, const char* firstStep) {
  ExpectWork(view->Bitmap());
  // E.g. the caption ends "... map one...5 pixels fixed." when done.
  SetStatus(FTitlePrefix + firstStep);
  const std::int32_t count = RepairView(view, ReadCutoff());
  AppendStatus(QString::number(count) + " pixels fixed.");
}

std::int32_t TForm1::RepairView(TImage32* view, float cutoff) {
  // Declared first so it is destroyed last: the deep map is narrowed for display before the view
  // is told what was rewritten.
  TShowRepair show(view);
  if (view->IsDeep()) {
    // Shown narrowed again when done, also after a failure part-way.
    struct TNarrowAfter {
      TImage32* View;
      ~TNarrowAfter() { View->DeepRewritten(); }
    } narrowAfter{view};
    // DeepForRewrite hands out the deep map; DeepRewritten runs on the way out, after success or a
    // throw.
    return FixBadPixelsDeep(view->DeepForRewrite(), cutoff, &show.Rewritten);
  }
  return FixBadPixels(view->Bitmap(), cutoff, &show.Rewritten);
}

void TForm1::Fixbadpixels1Click() { Repair(map1, " - fixing bad pixels map one..."); }
void TForm1::Fixbadpixels2Click() { Repair(map2, " - fixing bad pixels map two..."); }
void TForm1::Fixbadpixels3Click() { Repair(combined, " - fixing bad pixels combined map..."); }

// Fit scales each view to its area and centres it.
void TForm1::FitactionExecute() {
  for (TImage32* view : {map1, map2, combined}) {
    view->SetScaleMode(smResize);
    view->SetBitmapAlign(baCenter);
  }
}

// 1:1 shows pixels unscaled with custom alignment, so the pan offsets take effect.
void TForm1::normalactionExecute() {
  for (TImage32* view : {map1, map2, combined}) {
    view->SetScaleMode(smNormal);
    view->SetBitmapAlign(baCustom);
  }
}

// Called for any view but measured against combined's offset, which all three share. E.g. x 100
// and offset 40.5 give 59.5, which rounds to 60; 41.5 gives 58.5, which rounds to 58.
void TForm1::combinedMouseDown(TImage32*, Qt::MouseButton, Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
  // The difference is stored as a single before it is rounded.
  FPanAnchorX = RoundToInt(float((long double)x - (long double)combined->OffsetHorz()));
  FPanAnchorY = RoundToInt(float((long double)y - (long double)combined->OffsetVert()));
}

void TForm1::combinedMouseMove(TImage32*, Qt::MouseButtons buttons, Qt::KeyboardModifiers, int x, int y) {
  // Only a left-button drag pans.
  if (!(buttons & Qt::LeftButton)) return;
  // 32-bit differences that wrap rather than overflow.
  auto difference = [](std::int32_t a, std::int32_t b) { return std::int32_t(std::uint32_t(a) - std::uint32_t(b)); };
  // The new offset is pointer minus anchor: x 150 with anchor 60 gives 90; the maps copy
  // combined's offsets.
  combined->SetOffsetHorz(float(difference(x, FPanAnchorX)));
  combined->SetOffsetVert(float(difference(y, FPanAnchorY)));
  map1->SetOffsetHorz(combined->OffsetHorz());
  map1->SetOffsetVert(combined->OffsetVert());
  map2->SetOffsetHorz(combined->OffsetHorz());
  map2->SetOffsetVert(combined->OffsetVert());
}

bool TForm1::FilesDropped(TImage32* view, const QStringList& files) {
  // Refused drops return false so the view can report them as not taken; Guarded would refuse too,
  // but silently.
  if (FRunning || files.isEmpty()) return false;
  Guarded([&] {
    if (files.size() == 1) {
      LoadFileInto(view, files[0]);
    } else {
      // A pair fills both maps in its order; as in the dialog, more are ignored.
      LoadFileInto(map1, files[0]);
      LoadFileInto(map2, files[1]);
    }
  });
  return true;
}

// Command-line files go through the drop path with map one as the target.
void TForm1::OpenMaps(const QStringList& files) { FilesDropped(map1, files); }

void TForm1::combinedMouseWheel(TImage32* sender, int angleDelta, int x, int y) {
  const TBitmap32& raster = sender->Bitmap();
  const QRect drawn = sender->DrawnRect();
  // No raster, or nothing drawn, means there is no scale to zoom from.
  if (raster.Empty() || drawn.isEmpty()) return;
  // Where the wheel starts from: the scale and corner the view shows now,
  // whichever state it is in.
  const bool zoomed = sender->ScaleMode() == smScale;
  // Unzoomed, the scale is the drawn width over the raster's, e.g. 500 / 1000 = 0.5.
  const float scale = zoomed ? sender->Scale() : float(double(drawn.width()) / raster.Width());
  const QPointF origin = sender->BitmapAlign() == baCustom ? QPointF(sender->OffsetHorz(), sender->OffsetVert())
                                                            : QPointF(drawn.topLeft());
  // ZoomedScale is given the fit scale for this raster and view size.
  const float next =
      ZoomedScale(scale, angleDelta, FitScale(raster.Width(), raster.Height(), sender->width(), sender->height()));
  // An unzoomed view still switches to explicit scaling even when the scale stays the same.
  if (zoomed && next == scale) return;
  // The pointer is taken at its pixel's centre, hence the half.
  const TZoomPlacement placed = ZoomAbout(scale, origin, QPointF(x + 0.5, y + 0.5), next);
  // All three views get the same placement, so they stay aligned.
  for (TImage32* view : {combined, map1, map2}) {
    view->SetScale(placed.scale);
    view->SetScaleMode(smScale);
    // Setting the alignment redraws everything; only a change needs it.
    if (view->BitmapAlign() != baCustom) view->SetBitmapAlign(baCustom);
    view->SetOffsetHorz(placed.offsetHorz);
    view->SetOffsetVert(placed.offsetVert);
  }
}

void TForm1::UpdateReadout(TImage32* view, int x, int y) {
  QPoint pixel;
  // With the readout off, or the pointer off the raster, the readout is cleared.
  if (!FPixelReadout || !view->RasterPointAt(QPoint(x, y), pixel)) {
    view->SetReadout({}, {});
    return;
  }
  QStringList lines;
  // On the result the readout is titled and followed by the two source pixels.
  const bool all = view == combined;
  // A deep map's pixel shows its 16-bit values.
  auto linesOf = [](const QString& title, TImage32* of, int x, int y) {
    return of->IsDeep() ? ReadoutLines64(title, x, y, of->Deep().Pixel(x, y))
                        : ReadoutLines(title, x, y, of->Bitmap().Pixel(x, y), of->GreenDown());
  };
  lines << linesOf(all ? "combined" : "", view, pixel.x(), pixel.y());
  if (all) {
    // The two pixels that were combined into this one.
    const std::pair<const char*, TImage32*> sources[] = {{"map one", map1}, {"map two", map2}};
    for (auto [title, source] : sources) {
      const TBitmap32& map = source->Bitmap();
      // Maps of different sizes: past a source's width or height, "no pixel here" is shown
      // instead.
      if (pixel.x() < map.Width() && pixel.y() < map.Height())
        lines << linesOf(title, source, pixel.x(), pixel.y());
      else
        lines << QString("%1: no pixel here").arg(title);
    }
  }
  // The readout is shown at the pointer's view position.
  view->SetReadout(lines, QPoint(x, y));
}

void TForm1::MoveLight(TImage32* view, int x, int y) {
  // Only the first menu's check is read; CheckAll keeps all three alike.
  if (!Litpreview1->isChecked()) return;
  // Kept in FLight so turning the lit preview on again reuses it.
  FLight = LightFromPointer(x, y, view->width(), view->height());
  for (TImage32* each : {map1, map2, combined}) each->SetLight(FLight);
}

namespace {
// Checks the same item in all three menus without running its handler again.
void CheckAll(std::initializer_list<QAction*> items, bool on) {
  // Signals are blocked, so the toggled handler runs only for the item the user chose.
  for (QAction* item : items) {
    const QSignalBlocker quiet(item);
    item->setChecked(on);
  }
}
}  // namespace

void TForm1::SetPixelReadout(bool on) {
  CheckAll({Pixelreadout1, Pixelreadout2, Pixelreadout3}, on);
  FPixelReadout = on;
  // Turning the readout off clears it in every view at once.
  if (!on)
    for (TImage32* view : {map1, map2, combined}) view->SetReadout({}, {});
}

void TForm1::SetLitPreview(bool on) {
  CheckAll({Litpreview1, Litpreview2, Litpreview3}, on);
  // The stored light is set before lighting turns on, so the first lit frame uses it.
  for (TImage32* view : {map1, map2, combined}) {
    view->SetLight(FLight);
    view->SetLit(on);
  }
}

void TForm1::SetShowRepairedPixels(bool on) {
  CheckAll({Showrepairedpixels1, Showrepairedpixels2, Showrepairedpixels3}, on);
  // All three views follow the one setting.
  for (TImage32* view : {map1, map2, combined}) view->SetShowRepaired(on);
}

void TForm1::Panel2Resize() {
  // Panel4 gets half of what Panel8 leaves: with Panel2 576 high, (576 - 40) / 2 = 268; an odd
  // remainder loses one pixel.
  SetControlHeight(Panel4, (Panel2->height() - Panel8->height()) / 2);
  SetControlHeight(Panel6, Panel4->height());
}
