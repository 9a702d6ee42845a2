// Stored SQL rows read by an independent Arrow reader: this test writes the
// values that INSERT stored into the folder of the columnar interop chain,
// where the apache-arrow package reads each as a stream of one batch of one
// row (tests/columnar/interop/check_arrow.mjs).
#include <gtest/gtest.h>

#include <filesystem>

#include "columnar/ipc/reader.hpp"
#include "columnar/ipc_fixture.hpp"
#include "engine/scan.hpp"
#include "sql/interface/sql_fixture.hpp"
#include "support/interop_files.hpp"

namespace vyk::testing {
namespace {

TEST(SqlInterop, WriteStoredRowsForNode) {
    const std::filesystem::path dir = interop_dir();
    if (dir.empty()) GTEST_SKIP() << "run by the interop CTest chain";
    std::filesystem::create_directories(dir);
    SqlDb db;
    db.run("CREATE TABLE t (id INT, name TEXT, price DOUBLE, ok BOOLEAN) WITH (warm_strategy = 'erasure')");
    db.run("INSERT INTO t VALUES (1, 'héllo', 1.5, true), (2, NULL, NULL, false), (3, '', 0.25, NULL)");
    nlohmann::json expected = nlohmann::json::array();
    int written = 0;
    for (const char* shard : {"t__shard_0", "t__shard_1", "t__shard_2", "t__shard_3"}) {
        const KvPairs rows = scan_table(*db.db, shard).value();
        for (const KvPair& row : rows) {
            auto batches = columnar::ipc::read_stream_bytes(row.value);
            ASSERT_TRUE(batches) << batches.error().display();
            write_file(dir / ("sql_row_" + std::to_string(written++) + ".arrows"), row.value);
            expected.push_back(columnar::testing::describe_batches(*(*batches)[0]->schema(), *batches));
        }
    }
    ASSERT_EQ(written, 3);
    write_file(dir / "sql_rows.json", expected.dump(1));
}

}  // namespace
}  // namespace vyk::testing
