/*
 * Times three steps of XML work: parsing a request document, parsing a persisted recordset, and
 * converting such a recordset with MSDTDToOurDTD. Two helpers build the input in memory, and each
 * benchmark calls its helper once before its timed loop, so making the text is not measured.
 * Throughput is reported against the size of that input, which lets runs of different lengths be
 * compared.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation/decimal_text.h"
#include "platform/automation/ole_date.h"
#include "platform/automation/variant.h"
#include "server/sql/persist/msdtd_to_our_dtd.h"
#include "server/sql/persist/persisted_xml.h"
#include "testing/every_level_diagnostics.h"
#include "xml/xml_node.h"
#include "xml/xml_parser.h"

namespace {

const tessaly::server::Diagnostics& diagnostics = tessaly::server::EveryLevelDiagnostics();

// A request document as the client sends it, with an SQL text of about `sql_bytes` bytes.
std::string Request(std::size_t sql_bytes) {
  // The less-than sign has to stay escaped, since a bare one would open a tag inside the sql
  // element; it also gives the parser an entity to decode on every line.
  const std::string clause = "select name, price from items where price &lt; 100 and id = 42\n";
  // The loop below tests the whole text, this head included, and adds whole 63-byte clauses, so
  // the result passes `sql_bytes` by less than one clause plus the closing tags.
  std::string text =
      "<?xml version=\"1.0\"?>\r\n<request>\r\n<connectionstring>DRIVER={SQLite3};"
      "Database=/var/lib/items.db</connectionstring>\r\n<sql>";
  while (text.size() < sql_bytes) text += clause;
  text += "</sql>\r\n</request>\r\n";
  return text;
}

// A persisted recordset of `rows` records of six fields, written by the database layer's own
// writer: an integer, a double, a text with an entity, a numeric, a date, and a text that is
// null in every other record.
std::string PersistedRecordset(int rows) {
  using tessaly::automation::Variant;
  using tessaly::platform::ColumnInfo;
  using tessaly::platform::ColumnType;
  const tessaly::sql::PersistedXmlWriter writer({
      ColumnInfo(u"id", ColumnType::kInteger, 10, 0, false),
      ColumnInfo(u"price", ColumnType::kDouble, 15),
      ColumnInfo(u"name", ColumnType::kVarChar, 40),
      ColumnInfo(u"amount", ColumnType::kNumeric, 20, 4),
      ColumnInfo(u"day", ColumnType::kDate, 10),
      ColumnInfo(u"note", ColumnType::kVarChar, 20),
  });
  // The amount and the day are the same in every record, so they are converted once, outside the
  // row loop.
  tessaly::automation::DECIMAL amount{};
  tessaly::automation::DecimalFromText("-1234.5678", &amount);
  tessaly::automation::DATE day = 0;
  tessaly::automation::OleDateFromParts(2026, 12, 22, 0, 0, 0, 0, &day);
  std::string text = writer.Head();
  for (int i = 0; i < rows; ++i) {
    // Values must stand in the order of the columns given to the writer. Row 0 gets price 0.25 and
    // a null note, row 1 gets 1.25 and "odd".
    writer.AppendRow(
        {Variant::I4(i), Variant::R8(i + 0.25),
         Variant::StringFromUtf8("item & " + std::to_string(i)), Variant::Decimal(amount),
         Variant::Date(day), i % 2 ? Variant::StringFromUtf8("odd") : Variant::Null()},
        &text);
  }
  text += tessaly::sql::PersistedXmlWriter::Tail();
  return text;
}

void BM_ParseRequest(benchmark::State& state) {
  const std::string text = Request(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // A new parser for each pass keeps state from carrying over; building it and freeing the tree
    // are part of the time.
    tessaly::xml::XmlParser parser;
    std::unique_ptr<tessaly::xml::XmlNode> root = parser.Parse(text);
    benchmark::DoNotOptimize(tessaly::xml::FindChildByName("sql", root.get()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRequest)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_ParsePersistedRecordset(benchmark::State& state) {
  const std::string text = PersistedRecordset(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tessaly::xml::XmlParser parser;
    std::unique_ptr<tessaly::xml::XmlNode> root = parser.Parse(text);
    benchmark::DoNotOptimize(root.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Ten times the rows should take about ten times as long at a similar byte rate if parsing is
// linear.
BENCHMARK(BM_ParsePersistedRecordset)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ConvertPersistedRecordset(benchmark::State& state) {
  const std::string text = PersistedRecordset(static_cast<int>(state.range(0)));
  // Kept outside the loop because each document is destroyed at the end of its pass, while the
  // counter below needs its size.
  std::size_t document_bytes = 0;
  for (auto _ : state) {
    const tessaly::sql::PiecedText document = tessaly::sql::MSDTDToOurDTD(text, diagnostics);
    document_bytes = document.size();
    benchmark::DoNotOptimize(document.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["persisted_bytes"] = static_cast<double>(text.size());
  state.counters["document_bytes"] = static_cast<double>(document_bytes);
}
BENCHMARK(BM_ConvertPersistedRecordset)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
