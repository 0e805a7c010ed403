// The persisted path as the executor runs it, over the database layer's own writer of the
// persisted-recordset XML (through its fake): the saved text read back, then converted.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "server/sql/document/result_document.h"
#include "server/sql/persist/msdtd_to_our_dtd.h"
#include "server/sql/persist/persist_recordset_xml.h"
#include "testing/every_level_diagnostics.h"
#include "testing/fake_database.h"
#include "testing/memory_event_sink.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tessaly::sql {
namespace {

using platform::OpenRecordset;

const server::Diagnostics& diagnostics = server::EveryLevelDiagnostics();

using automation::Variant;
using platform::ColumnType;

class PersistedRoundTripTest : public ::testing::Test {
 protected:
  platform::ScopedDefaultEventSink quiet_{std::make_shared<platform::MemoryEventSink>()};
  testing::TempDir temp_;
  // Initialized after temp_, whose path it reads, so the two must keep this order.
  testing::ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
};

TEST_F(PersistedRoundTripTest, ConvertsWhatTheDatabaseLayerSaves) {
  // The columns are deliberately not in name order: the converted rows list them as a, b, c1, id.
  // "Order Date" has index 1, hence c1.
  platform::FakeScript script;
  // "Order Date" is no XML name: the writer substitutes c1 and the column carries that name.
  script.columns = {{u"id", ColumnType::kInteger},
                    {u"Order Date", ColumnType::kVarChar, 40},
                    {u"b", ColumnType::kVarChar, 10},
                    {u"a", ColumnType::kDouble}};
  // The first row has the characters that need escaping, a line feed among them; the second has
  // one value and the third none, to show how nulls convert.
  script.rows = {
      {Variant::I4(1), Variant::StringFromUtf8("x & <y> 'q' \"z\"\n"),
       Variant::StringFromUtf8("Zo\xC3\xAB"), Variant::R8(0.1)},
      {Variant::I4(2), Variant::Null(), Variant::Null(), Variant::Null()},
      {Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()},
  };
  platform::FakeDatabase db(script);
  // A weak pointer does not keep the recordset alive, so it can tell whether the last reference is
  // gone.
  std::weak_ptr<platform::Recordset> watched;
  std::string persisted;
  {
    std::shared_ptr<platform::Recordset> recordset = OpenRecordset(db);
    watched = recordset;
    // Moved, not copied, so that the call holds the only reference this test had; a copy would
    // live on to the end of the block.
    persisted = PersistRecordsetXml(std::move(recordset));
  }
  EXPECT_TRUE(watched.expired()) << "the call releases its reference";
  EXPECT_TRUE(persisted.starts_with("<xml xmlns:s=")) << persisted;
  // The writer ends with "</xml>\n": its line feed becomes "\r\n", and one more "\r\n" follows the
  // last piece.
  EXPECT_TRUE(persisted.ends_with("</xml>\r\n\r\n")) << persisted;

  // The value's own line feed is saved as "&#xA;", so the change of line ends does not touch it
  // and it arrives here as the same reference. Null values have no column element, which leaves
  // the last row empty.
  EXPECT_EQ(
      MSDTDToOurDTD(persisted, diagnostics).Join(),
      std::string(kConvertedProlog) +
          "<result state=\"success\">\r\n"
          "<row>\r\n"
          "<column name=\"a\">0.1</column>\r\n"
          "<column name=\"b\">Zo\xC3\xAB</column>\r\n"
          "<column name=\"c1\">x &amp; &lt;y&gt; &apos;q&apos; &quot;z&quot;&#xA;</column>\r\n"
          "<column name=\"id\">1</column>\r\n"
          "</row>\r\n"
          "<row>\r\n<column name=\"id\">2</column>\r\n</row>\r\n"
          "<row>\r\n</row>\r\n"
          "</result>\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
}

TEST_F(PersistedRoundTripTest, RecordsetWithoutRecordsConvertsToTheEmptySuccess) {
  platform::FakeScript script;
  script.columns = {{u"id", ColumnType::kInteger}};
  platform::FakeDatabase db(script);
  // With no rows in the script the saved text has a schema but no z:row, and that must count as
  // success, not as a failed conversion.
  EXPECT_EQ(MSDTDToOurDTD(PersistRecordsetXml(OpenRecordset(db)), diagnostics).Join(),
            kConvertedEmptySuccessDocument);
}

TEST_F(PersistedRoundTripTest, FailedSaveConvertsToTheFailureDocument) {
  platform::FakeScript script;
  script.columns = {{u"id", ColumnType::kInteger}};
  // One row is present, so the failure document below cannot come from an empty recordset.
  script.rows = {{Variant::I4(1)}};
  script.failures[platform::FakeOperation::kSave] = {automation::E_FAIL, {}};
  platform::FakeDatabase db(script);
  // The failed Save does not throw here: its message is returned in place of the XML, and the
  // converter has to recognize that this text is no recordset.
  const std::string persisted = PersistRecordsetXml(OpenRecordset(db));
  EXPECT_EQ(persisted, "Unspecified error");
  EXPECT_EQ(MSDTDToOurDTD(persisted, diagnostics).Join(), kConversionFailureDocument);
  EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
}

}  // namespace
}  // namespace tessaly::sql
