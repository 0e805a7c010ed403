#include "testapp/form1.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMessageBox>
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "platform/automation/call_by_name.h"
#include "platform/automation/create_object.h"
#include "platform/automation/variant.h"
#include "platform/automation/variant_change_type.h"
#include "protocol/default_port.h"
#include "testapp/port_text.h"
#include "testapp/twips.h"

namespace tessaly::testapp {
namespace {

// Where a control sits in the window's client area, in twips.
struct TwipsRect {
  int left, top, width, height;
};

// The component, by the ProgID the window has always used (the lookup ignores letter case).
constexpr std::string_view kRowlinkProgId = "rowlink.rowlink.1";

constexpr int kClientWidthTwips = 7140;
constexpr int kClientHeightTwips = 4548;

// The results box never shrinks below this, so that its scroll bars stay usable.
constexpr int kSmallestResultsPixels = 48;

template <typename Control>
Control* Place(QWidget* form, const char* name, const QString& text, TwipsRect at) {
  auto* control = new Control(text, form);
  control->setObjectName(name);
  const int dpi_x = form->logicalDpiX();
  const int dpi_y = form->logicalDpiY();
  control->setGeometry(TwipsToPixels(at.left, dpi_x), TwipsToPixels(at.top, dpi_y),
                       TwipsToPixels(at.width, dpi_x), TwipsToPixels(at.height, dpi_y));
  return control;
}

struct ReleaseDispatch {
  void operator()(automation::IDispatch* object) const { object->Release(); }
};
using DispatchRef = std::unique_ptr<automation::IDispatch, ReleaseDispatch>;

// The heading line above a text in the results box. The count is of UTF-16 characters of the
// text shown below it, although the heading says bytes.
QString WithHeading(const QString& text) {
  return "Results (received " + QString::number(text.size()) + " bytes):\r\n" + text;
}

// The busy pointer for the whole application while it lives.
class BusyPointer {
 public:
  BusyPointer() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyPointer() { QApplication::restoreOverrideCursor(); }
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;
};

// The layout was drawn for a small, narrow system font. Where the desktop's font is wider, the
// labels' font shrinks (to no less than kSmallestCaptionPoints) until every caption fits its
// control, so that no caption is cut off.
constexpr double kSmallestCaptionPoints = 6.0;

void FitCaptions(const QWidget* form, std::initializer_list<QLabel*> labels) {
  QFont font = form->font();
  auto all_fit = [&] {
    const QFontMetrics metrics(font);
    return std::all_of(labels.begin(), labels.end(), [&](const QLabel* label) {
      return metrics.horizontalAdvance(label->text()) <= label->width();
    });
  };
  while (!all_fit() && font.pointSizeF() - 0.5 >= kSmallestCaptionPoints) {
    font.setPointSizeF(font.pointSizeF() - 0.5);
  }
  for (QLabel* label : labels) label->setFont(font);
}

automation::Variant TextVariant(const QString& text) {
  return automation::Variant::String(text.toStdU16String());
}

}  // namespace

Form1::Form1(FatalErrorBox fatal_error_box, QWidget* parent)
    : QWidget(parent), fatal_error_box_(std::move(fatal_error_box)) {
  setObjectName("Form1");
  setWindowTitle("Rowlink Test Application");
  resize(TwipsToPixels(kClientWidthTwips, logicalDpiX()),
         TwipsToPixels(kClientHeightTwips, logicalDpiY()));

  H = Place<QLabel>(this, "H", "Tessaly Gateway Name/IP Address:", {120, 120, 2415, 255});
  tIP = Place<QLineEdit>(this, "tIP", "", {2640, 120, 1935, 285});
  Label1 = Place<QLabel>(this, "Label1", "Port:", {120, 480, 375, 255});
  tPort = Place<QLineEdit>(this, "tPort", QString::number(protocol::kDefaultPort),
                           {840, 480, 615, 285});
  Label2 = Place<QLabel>(this, "Label2", "ODBC Connection String:", {120, 840, 1935, 255});
  tConn = Place<QLineEdit>(this, "tConn", "", {2160, 840, 2415, 285});
  Label3 = Place<QLabel>(this, "Label3", "SQL To Execute:", {120, 1200, 1335, 375});
  tSQL = Place<QLineEdit>(this, "tSQL", "", {1560, 1200, 3015, 285});
  Command1 = Place<QPushButton>(this, "Command1", "Exec SQL", {1440, 1680, 1335, 375});
  tResults = Place<QPlainTextEdit>(this, "tResults", "", {120, 2160, 6975, 2295});
  for (QLabel* label : {H, Label1, Label2, Label3})
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FitCaptions(this, {H, Label1, Label2, Label3});

  // The results box holds XML: one answer line per line, aligned, scrolled rather than wrapped.
  tResults->setReadOnly(true);
  tResults->setLineWrapMode(QPlainTextEdit::NoWrap);
  tResults->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  tResults->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  tResults->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  ShowResults("Results Pane");

  connect(Command1, &QPushButton::clicked, this, &Form1::RunSqlThroughComponent);
  // Enter in the SQL box runs the query, as the button does.
  connect(tSQL, &QLineEdit::returnPressed, this, &Form1::RunSqlThroughComponent);

  initial_size_ = size();
  initial_results_ = tResults->geometry();
}

void Form1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!initial_size_.isValid()) return;  // still being laid out
  // The results box keeps its place and grows (or shrinks, down to a sliver that still
  // shows its scroll bars) by what the window gained; at the initial size it is exactly as
  // laid out.
  const QSize gained = size() - initial_size_;
  const QSize smallest(kSmallestResultsPixels, kSmallestResultsPixels);
  tResults->setGeometry(
      QRect(initial_results_.topLeft(), (initial_results_.size() + gained).expandedTo(smallest)));
}

void Form1::ShowFatalErrorBox(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                  parent);
  box.exec();
}

void Form1::RunSqlThroughComponent() {
  using automation::Failed;
  using automation::Variant;
  std::string error;
  std::optional<BusyPointer> busy;
  auto take_error_path = [&](const std::string& description) {
    busy.reset();
    TakeErrorPath(QString::fromStdString(description));
  };

  automation::IDispatch* created = nullptr;
  if (Failed(automation::CreateObjectByProgID(kRowlinkProgId, &created, &error))) {
    return take_error_path(error);
  }
  const DispatchRef rowlink(created);

  if (Failed(automation::PutPropertyByName(rowlink.get(), "connectionstring",
                                           TextVariant(tConn->text()).value(), &error)) ||
      Failed(automation::PutPropertyByName(rowlink.get(), "HostName",
                                           TextVariant(tIP->text()).value(), &error))) {
    return take_error_path(error);
  }
  const PortParse port = ParsePortText(tPort->text().toStdString());
  if (!port.port) return take_error_path(port.error);
  if (Failed(automation::PutPropertyByName(rowlink.get(), "Port", Variant::I2(*port.port).value(),
                                           &error))) {
    return take_error_path(error);
  }

  busy.emplace();
  const Variant sql = TextVariant(tSQL->text());
  Variant answer;
  Variant answer_text;
  if (Failed(automation::CallMethodByName(rowlink.get(), "execsql", {&sql.value(), 1},
                                          answer.Receive(), &error))) {
    return take_error_path(error);
  }
  if (Failed(automation::VariantChangeType(answer_text.Receive(), &answer.value(), 0,
                                           automation::VT_BSTR))) {
    return take_error_path("ExecSQL did not return a text.");
  }
  const automation::OLECHAR* chars = answer_text.value().bstrVal;
  ShowResults(WithHeading(QString::fromUtf16(chars, automation::SysStringLen(chars))));
  busy.reset();
}

void Form1::TakeErrorPath(const QString& description) {
  ShowResults(WithHeading(description));
  fatal_error_box_(this, "Fatal Error: " + description);
}

void Form1::ShowResults(const QString& text) {
  results_text_ = text;
  // A text box shows "\r\n" as one line break; the plain-text view would show the "\r" too.
  QString shown = text;
  shown.replace("\r\n", "\n");
  tResults->setPlainText(shown);
}

}  // namespace tessaly::testapp
