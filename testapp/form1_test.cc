// The test window on Qt's offscreen platform, against a real tessaly and the registered
// Rowlink component, with the fatal error box replaced so that no person is needed.
#include "testapp/form1.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "tests/support/free_port.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sqlite_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tessaly_server.h"

namespace tessaly::testapp {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TessalyServer;

// One server for all tests; the component is registered in the server's registry file, which
// this process then uses for creation by ProgID.
class Form1Test : public ::testing::Test {
 protected:
  // Runs once, before the first test. The server comes first because both variables take their
  // paths from it, and they are set before regsvr runs because the child process inherits them:
  // that is how the registration lands in the server's registry file.
  static void SetUpTestSuite() {
    server_ = new TessalyServer();
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
    registry_ = new ScopedEnv("TESSALY_REGISTRY", server_->registry_path());
    event_log_ = new ScopedEnv("TESSALY_EVENTLOG", server_->event_log_path());
    const std::string build = std::getenv("TESSALY_BUILD_DIR");
    // std::system hands the line to a shell, so the redirection works there: regsvr's normal
    // output is dropped, while its error output still reaches the test log.
    const std::string regsvr = build + "/bin/regsvr " + build + "/lib/librowlink.so >/dev/null";
    ASSERT_EQ(std::system(regsvr.c_str()), 0) << regsvr;
  }
  // Takes things down in the reverse order of their creation, so the server object outlives the
  // variables that hold its paths. Deleting a null pointer does nothing, so a set-up that stopped
  // early is no problem here.
  static void TearDownTestSuite() {
    delete event_log_;
    delete registry_;
    delete server_;
  }

  // The replacement box returns at once. The default one would wait in a modal loop for a click
  // that never comes.
  Form1Test() : form_([this](QWidget*, const QString& text) { fatal_errors_.push_back(text); }) {}

  template <typename Control>
  Control* Find(const char* name) {
    auto* control = form_.findChild<Control*>(name);
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void. A
    // missing control is reported and null is returned.
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  // Fills the boxes as a user would and presses the button.
  void Run(const QString& host, const QString& port, const QString& connection,
           const QString& sql) {
    Find<QLineEdit>("tIP")->setText(host);
    Find<QLineEdit>("tPort")->setText(port);
    Find<QLineEdit>("tConn")->setText(connection);
    Find<QLineEdit>("tSQL")->setText(sql);
    // The click is delivered and its slot run before mouseClick returns, so a test can read the
    // results right after Run.
    QTest::mouseClick(Find<QPushButton>("Command1"), Qt::LeftButton);
  }

  QString SqliteConnection() const {
    return QString::fromStdString(testing::EmptySqliteDatabase(folder_.File("probe.db")));
  }

  // GoogleTest builds a new fixture object for each test, so what the whole suite shares has to be
  // static.
  static TessalyServer* server_;
  static ScopedEnv* registry_;
  static ScopedEnv* event_log_;
  TempDir folder_;
  QStringList fatal_errors_;
  // Declared after fatal_errors_, which its box writes to: the list exists before the form and is
  // destroyed after it.
  Form1 form_;
};

TessalyServer* Form1Test::server_ = nullptr;
ScopedEnv* Form1Test::registry_ = nullptr;
ScopedEnv* Form1Test::event_log_ = nullptr;

QString Port(std::uint16_t port) { return QString::number(port); }

TEST_F(Form1Test, ControlsSitWhereTheLayoutSaysAtNinetySixDpi) {
  // The rectangles below hold only at 96 dpi, where 15 twips make a pixel: the width 7140 gives
  // 476, and the height 4548 gives 303.2, rounded to 303. Any other resolution ends the test here.
  ASSERT_EQ(form_.logicalDpiX(), 96);
  ASSERT_EQ(form_.logicalDpiY(), 96);
  EXPECT_EQ(form_.windowTitle(), "Rowlink Test Application");
  EXPECT_EQ(form_.size(), QSize(476, 303));

  struct Expected {
    const char* name;
    QRect pixels;
    QString text;
  };
  // For example, tPort is laid out at 840, 480 with size 615 by 285 twips, which divided by 15
  // gives 56, 32, 41 and 19.
  const Expected controls[] = {
      {"H", {8, 8, 161, 17}, "Tessaly Gateway Name/IP Address:"},
      {"tIP", {176, 8, 129, 19}, ""},
      {"Label1", {8, 32, 25, 17}, "Port:"},
      {"tPort", {56, 32, 41, 19}, "9628"},
      {"Label2", {8, 56, 129, 17}, "ODBC Connection String:"},
      {"tConn", {144, 56, 161, 19}, ""},
      {"Label3", {8, 80, 89, 25}, "SQL To Execute:"},
      {"tSQL", {104, 80, 201, 19}, ""},
      {"Command1", {96, 112, 89, 25}, "Exec SQL"},
      {"tResults", {8, 144, 465, 153}, "Results Pane"},
  };
  for (const Expected& c : controls) {
    auto* control = Find<QWidget>(c.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), c.pixels) << c.name;
    // Each control in the table matches exactly one of the four casts, which picks the accessor
    // for its text.
    QString text;
    if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
    if (auto* box = qobject_cast<QLineEdit*>(control)) text = box->text();
    if (auto* button = qobject_cast<QPushButton*>(control)) text = button->text();
    if (auto* pane = qobject_cast<QPlainTextEdit*>(control)) text = pane->toPlainText();
    EXPECT_EQ(text, c.text) << c.name;
  }

  auto* results = Find<QPlainTextEdit>("tResults");
  EXPECT_TRUE(results->isReadOnly());
  EXPECT_EQ(results->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(results->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(results->lineWrapMode(), QPlainTextEdit::NoWrap);
  // QFontInfo describes the font really in use, which can differ from the one asked for.
  EXPECT_TRUE(QFontInfo(results->font()).fixedPitch());
}

TEST_F(Form1Test, ClickShowsTheAnswerUnderItsHeading) {
  Run("127.0.0.1", Port(server_->port()), SqliteConnection(), "select 'Zoë' as name");

  const QString shown = form_.resultsText();
  // The heading has no line break of its own, so the first "\r\n" ends it and the answer starts
  // two characters later. The "ë" is one UTF-16 character but two bytes in UTF-8, so a heading
  // that counted UTF-8 bytes would fail the comparison.
  const qsizetype line_break = shown.indexOf("\r\n");
  ASSERT_GT(line_break, 0) << shown.toStdString();
  const QString answer = shown.mid(line_break + 2);
  EXPECT_EQ(shown.left(line_break),
            "Results (received " + QString::number(answer.size()) + " bytes):");
  EXPECT_TRUE(answer.startsWith("<?xml")) << answer.toStdString();
  EXPECT_TRUE(answer.contains("Zoë")) << answer.toStdString();
  EXPECT_TRUE(answer.contains("success")) << answer.toStdString();
  // The box shows the same text with each "\r\n" as one line break.
  EXPECT_EQ(Find<QPlainTextEdit>("tResults")->toPlainText(), QString(shown).replace("\r\n", "\n"));
  EXPECT_TRUE(fatal_errors_.isEmpty());
  // Null means that the busy pointer set for the call has been taken back.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Form1Test, EmptySqlShowsAnEmptyAnswer) {
  // An empty statement is not stopped in the window: it goes to the component like any other, and
  // the heading then stands over nothing.
  Run("127.0.0.1", Port(server_->port()), SqliteConnection(), "");
  EXPECT_EQ(form_.resultsText(), "Results (received 0 bytes):\r\n");
  EXPECT_TRUE(fatal_errors_.isEmpty());
}

TEST_F(Form1Test, AFailedExchangeIsShownLikeAnyAnswer) {
  // The component reports the unreachable server as the text of its answer, not as a failed call,
  // so the window takes its normal path and no box opens. The 110 counts that text's characters
  // and changes with its wording.
  Run("127.0.0.1", Port(testing::FreeLoopbackPort()), SqliteConnection(), "select 1");
  EXPECT_TRUE(form_.resultsText().startsWith("Results (received 110 bytes):\r\n<"))
      << form_.resultsText().toStdString();
  EXPECT_TRUE(fatal_errors_.isEmpty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Form1Test, PortTextsOutsideSixteenBitsTakeTheErrorPath) {
  // "70000" is read as a number and fails the range check; "abc" and "-1" are refused earlier,
  // because their first character is not a digit.
  for (const QString port : {"70000", "abc", "-1"}) {
    // All three rounds use the same form and list, and the comparison below expects exactly one
    // entry.
    fatal_errors_.clear();
    Run("127.0.0.1", port, SqliteConnection(), "select 1");
    const QString description = "The port \"" + port + "\" is not a whole number from 0 to 65535.";
    ASSERT_EQ(fatal_errors_, QStringList{"Fatal Error: " + description});
    // The results box gets the description without the "Fatal Error: " prefix, so the prefix is
    // not counted: for "70000" the heading says 55.
    EXPECT_EQ(form_.resultsText(), "Results (received " + QString::number(description.size()) +
                                       " bytes):\r\n" + description);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

// Free ports are mostly above 32767: the box takes them as they are and the component gets
// the same 16 bits.
TEST_F(Form1Test, PortsAbove32767ReachTheServer) {
  // A port such as 40000 travels as the signed value -25536, which has the same 16 bits.
  Run("127.0.0.1", QString::number(server_->port()), SqliteConnection(), "select 7 as n");
  EXPECT_TRUE(form_.resultsText().contains("success")) << form_.resultsText().toStdString();
  EXPECT_TRUE(fatal_errors_.isEmpty());
}

TEST_F(Form1Test, EnterInTheSqlBoxRunsTheQuery) {
  Find<QLineEdit>("tIP")->setText("127.0.0.1");
  Find<QLineEdit>("tPort")->setText(Port(server_->port()));
  Find<QLineEdit>("tConn")->setText(SqliteConnection());
  Find<QLineEdit>("tSQL")->setText("select 'entered' as n");
  QTest::keyClick(Find<QLineEdit>("tSQL"), Qt::Key_Return);
  EXPECT_TRUE(form_.resultsText().contains("entered")) << form_.resultsText().toStdString();
  // Enter elsewhere runs nothing.
  Find<QLineEdit>("tSQL")->setText("select 'not run' as n");
  // The window connects returnPressed of tSQL only, and a plain QWidget has no default button for
  // Enter to press. The earlier answer therefore stays.
  QTest::keyClick(Find<QLineEdit>("tConn"), Qt::Key_Return);
  EXPECT_FALSE(form_.resultsText().contains("not run"));
}

TEST_F(Form1Test, TheResultsBoxGrowsWithTheWindowAndTheRestStays) {
  // Qt holds back the resize event of a hidden widget until it is shown, so without this the
  // results box would not follow the resizes below.
  form_.show();
  const QSize initial = form_.size();
  std::map<std::string, QRect> before;
  // Direct children only: the results box has inner widgets of its own, such as its scroll bars,
  // which would spoil the count of ten.
  for (QWidget* control : form_.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    before[control->objectName().toStdString()] = control->geometry();
  }
  ASSERT_EQ(before.size(), 10u);
  form_.resize(initial + QSize(200, 120));
  for (const auto& [name, rect] : before) {
    const QRect now = Find<QWidget>(name.c_str())->geometry();
    EXPECT_EQ(now, name == "tResults" ? QRect(rect.topLeft(), rect.size() + QSize(200, 120)) : rect)
        << name;
  }
  // The size is worked out from the first layout and not from the previous size, so going back
  // restores the rectangle exactly.
  form_.resize(initial);
  EXPECT_EQ(Find<QWidget>("tResults")->geometry(), before["tResults"]);
  // At 96 dpi the window loses 376 by 203 pixels: the width becomes 465 - 376 = 89, while the
  // height would be 153 - 203 = -50 and is raised to 48.
  form_.resize(QSize(100, 100));  // smaller than laid out: the box stays usable
  EXPECT_GE(Find<QWidget>("tResults")->width(), 48);
  EXPECT_GE(Find<QWidget>("tResults")->height(), 48);
}

TEST_F(Form1Test, AnUnregisteredComponentSaysHowToRegisterIt) {
  TempDir empty;
  // Takes the place of the suite's registry for this test. The form already exists, but the ProgID
  // is looked up at the click, so the change still counts.
  ScopedEnv registry("TESSALY_REGISTRY", empty.File("registry.reg"));
  Run("127.0.0.1", Port(server_->port()), SqliteConnection(), "select 1");
  ASSERT_EQ(fatal_errors_.size(), 1);
  EXPECT_TRUE(fatal_errors_[0].startsWith("Fatal Error: ")) << fatal_errors_[0].toStdString();
  EXPECT_TRUE(fatal_errors_[0].contains("regsvr")) << fatal_errors_[0].toStdString();
}

TEST_F(Form1Test, EachClickUsesAFreshComponent) {
  // The first click must succeed, or the missing "success" after the second would prove nothing.
  Run("127.0.0.1", Port(server_->port()), SqliteConnection(), "select 1 as n");
  ASSERT_TRUE(form_.resultsText().contains("success")) << form_.resultsText().toStdString();
  // Nothing of the first call (host, port, answer) carries over into the second.
  Run("127.0.0.1", Port(testing::FreeLoopbackPort()), SqliteConnection(), "select 1 as n");
  EXPECT_TRUE(form_.resultsText().startsWith("Results (received 110 bytes):\r\n"));
  EXPECT_FALSE(form_.resultsText().contains("success"));
}

}  // namespace
}  // namespace tessaly::testapp

int main(int argc, char** argv) {
  // Must come before the QApplication, whose constructor chooses the platform plugin. The
  // QApplication in turn must exist before a test builds its Form1, since Qt allows no widget
  // without one.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
