/*
 * Feeds item lists to TrayIcons and looks at the Qt tray icons that result. The first item goes to
 * the main icon, which the fixture makes itself, and the following ones go to icons named model-1,
 * model-2 and so on, which come and go with the length of the list. The checks read tooltips,
 * visibility and painted pixels from the icon objects, so no real tray is needed.
 */
#include "shell/tray.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <cstdlib>
#include <memory>

namespace aviary::shell {
namespace {

// Widgets need an application object; without a display the offscreen platform serves.
void ensure_app() {
  if (QCoreApplication::instance() != nullptr) return;
  // Qt chooses its platform while the application object is built, so this must be set before
  // that.
  if (std::getenv("DISPLAY") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps references to argc and argv for its whole life, hence the statics. The
  // object is never deleted and serves all tests in the process.
  static int argc = 1;
  static char name[] = "tray_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QApplication(argc, argv);
  (void)app;
}

tray::TrayItem item(const char* title, int level) {
  // The level is narrowed to eight bits, so keep it within 0 to 255: the list built by items
  // reaches 250 at index 25 and would wrap at 26.
  tray::TrayItem it;
  it.title = title;
  it.gauges = {{"W", static_cast<std::uint8_t>(level), {}, {}, {}, {}}};
  return it;
}

std::vector<tray::TrayItem> items(int n) {
  std::vector<tray::TrayItem> out;
  for (int i = 0; i < n; ++i) out.push_back(item(("item " + std::to_string(i)).c_str(), 10 * i));
  return out;
}

class TrayIconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_app();
    owner_ = std::make_unique<QObject>();
    // The parent object owns this icon, so main_ is a plain pointer that is valid until owner_ is
    // reset.
    main_ = new QSystemTrayIcon(owner_.get());
    main_->setObjectName(QStringLiteral("main"));
    main_->setIcon(tray_gauge_icon({}));
    main_->show();
    tray_ = std::make_unique<TrayIcons>(owner_.get(), owner_.get());
  }
  // TrayIcons was handed pointers to the owner, so it has to go first; resetting the owner then
  // deletes the main icon.
  void TearDown() override {
    tray_.reset();
    owner_.reset();
  }
  std::unique_ptr<QObject> owner_;
  QSystemTrayIcon* main_ = nullptr;
  std::unique_ptr<TrayIcons> tray_;
};

TEST_F(TrayIconsTest, FiveThenThreeThenNone) {
  tray_->set_items(items(5));
  for (const char* id : {"main", "model-1", "model-2", "model-3", "model-4"}) {
    ASSERT_NE(tray_->icon(id), nullptr) << id;
  }
  EXPECT_EQ(tray_->icon("main"), main_);
  EXPECT_EQ(tray_->icon("model-4")->toolTip(), "item 4");
  EXPECT_TRUE(tray_->icon("model-4")->isVisible());

  tray_->set_items(items(3));
  EXPECT_NE(tray_->icon("model-2"), nullptr);
  EXPECT_EQ(tray_->icon("model-3"), nullptr);
  EXPECT_EQ(tray_->icon("model-4"), nullptr);

  // An empty list removes the extra icons but keeps the main one, along with its last tooltip.
  tray_->set_items({});
  EXPECT_EQ(tray_->icon("model-1"), nullptr);
  EXPECT_EQ(tray_->icon("main"), main_);
  EXPECT_EQ(main_->toolTip(), "item 0");  // left as it was
  EXPECT_TRUE(tray_->items().empty());
}

TEST_F(TrayIconsTest, TheIconIsThePaintedGauge) {
  tray_->set_items({item("a", 50)});
  const QImage image =
      main_->icon().pixmap(tray::kIconSide, tray::kIconSide).toImage().convertToFormat(
          QImage::Format_RGBA8888);
  ASSERT_EQ(image.width(), tray::kIconSide);
  tray::GaugeLook look;
  look.has_level = true;
  look.level = 50;
  const auto want = tray::paint_tray_gauge(look);
  // The amber right half at three o'clock, the track at nine.
  const auto px = [&](int x, int y) { return image.pixelColor(x, y); };
  // Byte offset of pixel (40, 22) in rows of kIconSide pixels with four bytes each: red is at the
  // offset itself and alpha three bytes further.
  const std::size_t right = (22 * tray::kIconSide + 40) * 4;
  EXPECT_EQ(px(40, 22).red(), want[right]);
  EXPECT_EQ(px(40, 22).alpha(), 255);
  EXPECT_EQ(px(4, 21).alpha(), want[(21 * tray::kIconSide + 4) * 4 + 3]);
}

TEST_F(TrayIconsTest, AnUnchangedListTouchesNothing) {
  tray_->set_items(items(2));
  // Acts as a probe: had the second, equal list been applied, the tooltip would be back to "item
  // 0".
  main_->setToolTip(QStringLiteral("changed by hand"));
  tray_->set_items(items(2));
  EXPECT_EQ(main_->toolTip(), "changed by hand");
  auto next = items(2);
  // A change in one field is enough for the list to count as new, and a tip that is set takes the
  // title's place in the tooltip.
  next[0].tip = "tip";
  tray_->set_items(next);
  EXPECT_EQ(main_->toolTip(), "tip");
}

TEST_F(TrayIconsTest, HiddenTrayKeepsNewIconsHiddenUntilShownAgain) {
  tray_->set_items(items(1));
  // The hidden state belongs to the whole set, so it must also reach icons that are made later,
  // while the tray is hidden.
  tray_->set_visible(false);
  EXPECT_FALSE(main_->isVisible());
  tray_->set_items(items(3));
  ASSERT_NE(tray_->icon("model-2"), nullptr);
  EXPECT_FALSE(tray_->icon("model-2")->isVisible());
  tray_->set_visible(true);
  EXPECT_TRUE(main_->isVisible());
  EXPECT_TRUE(tray_->icon("model-2")->isVisible());
}

}  // namespace
}  // namespace aviary::shell
