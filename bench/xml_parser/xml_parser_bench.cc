#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>

#include "server/sql/persist/msdtd_to_our_dtd.h"
#include "server/xml/xml_node.h"
#include "server/xml/xml_parser.h"

namespace {

// A request document as the client sends it, with an SQL text of about `sql_bytes` bytes.
std::string Request(std::size_t sql_bytes) {
  const std::string clause = "select name, price from items where price &lt; 100 and id = 42\n";
  std::string text =
      "<?xml version=\"1.0\"?>\r\n<request>\r\n<connectionstring>DRIVER={SQLite3};"
      "Database=/var/lib/items.db</connectionstring>\r\n<sql>";
  while (text.size() < sql_bytes) text += clause;
  text += "</sql>\r\n</request>\r\n";
  return text;
}

// A persisted recordset of `rows` records of six fields, as the database layer writes it.
std::string PersistedRecordset(int rows) {
  std::string text =
      "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\n"
      "\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
      "\txmlns:rs='urn:schemas-microsoft-com:rowset'\n"
      "\txmlns:z='#RowsetSchema'>\n"
      "<s:Schema id='RowsetSchema'>\n"
      "\t<s:ElementType name='row' content='eltOnly'>\n";
  for (const char* name : {"id", "price", "name", "amount", "day", "note"}) {
    text += std::string("\t\t<s:AttributeType name='") + name + "' rs:writeunknown='true'>\n";
    text += "\t\t\t<s:datatype dt:type='string' dt:maxLength='20'/>\n\t\t</s:AttributeType>\n";
  }
  text += "\t\t<s:extends type='rs:rowbase'/>\n\t</s:ElementType>\n</s:Schema>\n<rs:data>\n";
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    text += "\t<z:row id='" + n + "' price='" + n + ".25' name='item &amp; " + n +
            "' amount='-1234.5678' day='2026-12-22'" + (i % 2 ? " note='odd'" : "") + "/>\n";
  }
  text += "</rs:data>\n</xml>\n";
  return text;
}

void BM_ParseRequest(benchmark::State& state) {
  const std::string text = Request(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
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
BENCHMARK(BM_ParsePersistedRecordset)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ConvertPersistedRecordset(benchmark::State& state) {
  const std::string text = PersistedRecordset(static_cast<int>(state.range(0)));
  std::size_t document_bytes = 0;
  for (auto _ : state) {
    const std::string document = tessaly::sql::MSDTDToOurDTD(text);
    document_bytes = document.size();
    benchmark::DoNotOptimize(document.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["persisted_bytes"] = static_cast<double>(text.size());
  state.counters["document_bytes"] = static_cast<double>(document_bytes);
}
BENCHMARK(BM_ConvertPersistedRecordset)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
