#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QResizeEvent>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

namespace tessaly::testapp {

// The test window: server address, port, connection string and SQL, a button that runs the
// SQL through the Rowlink component, and the answer below. The component is created by its
// ProgID for every click and reached only by late-bound calls.
class Form1 : public QWidget {
  Q_OBJECT

 public:
  // Shows the "Fatal Error: ..." text of a failed click and returns when the user has closed
  // it. Tests replace it to see the text without a person.
  using FatalErrorBox = std::function<void(QWidget* parent, const QString& text)>;

  explicit Form1(FatalErrorBox fatal_error_box = ShowFatalErrorBox, QWidget* parent = nullptr);

  // The exact text last put into the results box, line breaks "\r\n" as set (the box itself
  // shows each "\r\n" as one line break).
  const QString& resultsText() const { return results_text_; }

  // The default FatalErrorBox: a modal message box with one OK button.
  static void ShowFatalErrorBox(QWidget* parent, const QString& text);

 public slots:
  // The click of the "Exec SQL" button (or Enter in the SQL box): runs the SQL through a
  // component made for it and shows the answer, or takes the error path.
  void RunSqlThroughComponent();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowResults(const QString& text);
  void TakeErrorPath(const QString& description);

  FatalErrorBox fatal_error_box_;
  QString results_text_;
  QSize initial_size_;     // the window as first laid out
  QRect initial_results_;  // the results box as first laid out

  QLabel* H;
  QLineEdit* tIP;
  QLabel* Label1;
  QLineEdit* tPort;
  QLabel* Label2;
  QLineEdit* tConn;
  QLabel* Label3;
  QLineEdit* tSQL;
  QPushButton* Command1;
  QPlainTextEdit* tResults;
};

}  // namespace tessaly::testapp
