// The record store on a real PostgreSQL server started by the test: the same
// rows, chain and checks as the file; the database refuses changes itself;
// writers on several connections keep one chain; a server that goes away
// fails appends until it is back, and no row is lost or doubled; the
// README's append-only role; store copy from a file.
#include "batch/BatchTestSupport.h"

#include "batch/CommandLine.h"
#include "batch/Subcommand.h"
#include "records/ChainVerifier.h"
#include "records/StoreLocation.h"
#include "records/TablePages.h"
#include "support/PostgresServer.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <thread>

using namespace kalvor;
using namespace kalvor::batch;
using namespace kalvor::records;
using namespace kalvor::batchtest;

namespace {

#define START_SERVER(server)                                                                    \
    test::PostgresServer server;                                                                \
    if (!server.isRunning())                                                                    \
        GTEST_SKIP() << "PostgreSQL cannot be started here: " << server.whyNot().toStdString(); \
    static_assert(true)

bool openStore(RecordStore& store, const QString& location, RecordStore::OpenMode mode = RecordStore::OpenMode::CreateIfMissing)
{
    QString why;
    const bool ok = store.open(location, mode, &why) == RecordStore::OpenError::None;
    EXPECT_TRUE(ok) << why.toStdString();
    return ok;
}

qint64 appendBatch(RecordStore& store, const QString& name)
{
    BatchRecord b;
    b.name = name;
    b.openedUtc = utcNow();
    QString why;
    const qint64 seq = store.appendBatch(b, &why).value_or(0);
    EXPECT_GT(seq, 0) << why.toStdString();
    return seq;
}

int run(int (*command)(const CommandLine&, QTextStream&, QTextStream&), const QStringList& args, QString* said)
{
    QString out, err;
    QTextStream o(&out), e(&err);
    const int status = command(parseCommandLine(QStringList{QStringLiteral("kalvor-batch")} + args), o, e);
    o.flush();
    e.flush();
    *said = out + err;
    return status;
}

int runStoreCommand(const QStringList& args, QString* said)
{
    QString out, err;
    QTextStream o(&out), e(&err);
    const int status = runStore(QStringList{QStringLiteral("kalvor-batch")} + args, o, e);
    o.flush();
    e.flush();
    *said = out + err;
    return status;
}

} // namespace

TEST(StoreLocation, ReadsLibpqUrisAndNeverTakesAPassword)
{
    QString why;
    auto loc = StoreLocation::parse(QStringLiteral("postgresql://ann@lab-server:5433/kalvor?sslmode=require"), &why);
    ASSERT_TRUE(loc) << why.toStdString();
    EXPECT_TRUE(loc->isServer());
    EXPECT_EQ(loc->user, QStringLiteral("ann"));
    EXPECT_EQ(loc->host, QStringLiteral("lab-server"));
    EXPECT_EQ(loc->port, 5433);
    EXPECT_EQ(loc->database, QStringLiteral("kalvor"));
    EXPECT_EQ(loc->options, (QList<std::pair<QString, QString>>{{QStringLiteral("sslmode"), QStringLiteral("require")}}));
    loc = StoreLocation::parse(QStringLiteral("postgresql:///kalvor?host=/run/postgresql"), &why);
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->host, QStringLiteral("/run/postgresql"));
    EXPECT_EQ(StoreLocation::parse(QStringLiteral("postgres://%2Fvar%2Frun%2Fpostgresql/k"), &why)->host, QStringLiteral("/var/run/postgresql"));
    EXPECT_EQ(StoreLocation::parse(QStringLiteral("postgresql://[::1]:6000/k"), &why)->port, 6000);
    EXPECT_FALSE(StoreLocation::parse(QStringLiteral("records.sqlite"), &why)->isServer());

    for (const char* bad : {"postgresql://ann:secret@host/kalvor", "postgresql://host/kalvor?password=secret"}) {
        EXPECT_FALSE(StoreLocation::parse(QString::fromLatin1(bad), &why)) << bad;
        EXPECT_TRUE(why.contains(QStringLiteral("~/.pgpass")) && !why.contains(QStringLiteral("secret"))) << why.toStdString();
    }
    for (const char* bad : {"postgresql://host:99999/k", "postgresql://a,b/k", "postgresql://h/k?options=-c%20x%3D1",
                            "mysql://host/k"})
        EXPECT_FALSE(StoreLocation::parse(QString::fromLatin1(bad), &why)) << bad;
}

TEST(PostgresStore, HoldsTheSameChainAsAFileAndTheDatabaseRefusesChanges)
{
    START_SERVER(server);
    RecordStore store;
    ASSERT_TRUE(openStore(store, server.uri()));
    const qint64 batchSeq = appendBatch(store, QStringLiteral("cal-7"));
    QString why;
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(store.appendReading(sampleReading(batchSeq, QStringLiteral("F-00%1").arg(i), 0.1 * i + 1e-12),
                                        sampleEvent(event::Capture, batchSeq), &why))
            << why.toStdString();
    const QList<ReadingRecord> back = store.readings(batchSeq);
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[2].absorbance, 0.1 * 3 + 1e-12) << "a double comes back as the same double";
    EXPECT_EQ(store.events(batchSeq).last().reading, std::optional<qint64>(back[2].seq));
    ChainReport report = verifyChain(store);
    EXPECT_TRUE(report.ok()) << report.summary().toStdString();
    EXPECT_EQ(report.rows, 7);
    EXPECT_TRUE(report.integrityText.contains(QStringLiteral("no file to check"))) << report.integrityText.toStdString();

    // The same rows in a file have the same hashes: the chain is the back ends' common ground.
    TempStore file;
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.store.copyRowsFrom(store, {}, &why)) << why.toStdString();
    EXPECT_EQ(verifyChain(file.store).lastHash, report.lastHash);

    QSqlQuery q(store.database());
    for (const char* change : {"UPDATE readings SET absorbance = 0.5", "DELETE FROM events", "TRUNCATE batches"}) {
        EXPECT_FALSE(q.exec(QString::fromLatin1(change))) << change;
        EXPECT_TRUE(q.lastError().text().contains(QStringLiteral("append-only"))) << q.lastError().text().toStdString();
    }

    // The owner of the tables can switch a trigger off; verify names that and the row.
    ASSERT_TRUE(server.sql({QStringLiteral("ALTER TABLE readings DISABLE TRIGGER readings_no_update"),
                            QStringLiteral("UPDATE readings SET absorbance = 0.25 WHERE seq = %1").arg(back[1].seq),
                            QStringLiteral("DROP TRIGGER events_no_truncate ON events"),
                            QStringLiteral("CREATE INDEX extra ON readings (status)")},
                           &why))
        << why.toStdString();
    report = verifyChain(store);
    ASSERT_TRUE(report.firstBreak);
    EXPECT_EQ(report.firstBreak->seq, back[1].seq);
    EXPECT_EQ(report.schemaProblems.size(), 2) << report.summary().toStdString();
    EXPECT_TRUE(report.summary().contains(QStringLiteral("trigger readings_no_update is not the one a record store has")))
        << report.summary().toStdString();
    EXPECT_TRUE(report.summary().contains(QStringLiteral("trigger events_no_truncate is missing: rows of events can be "
                                                         "emptied unnoticed by PostgreSQL")));
}

TEST(PostgresStore, WritersOnSeveralConnectionsKeepOneChain)
{
    START_SERVER(server);
    constexpr int kWriters = 4, kReadings = 20;
    std::vector<std::thread> writers;
    std::atomic<int> stored{0};
    // All of them find the database empty and make the store at once.
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            RecordStore store;
            QString why;
            if (store.open(server.uri(), RecordStore::OpenMode::CreateIfMissing, &why) != RecordStore::OpenError::None) {
                ADD_FAILURE() << why.toStdString();
                return;
            }
            BatchRecord b;
            b.name = QStringLiteral("writer-%1").arg(w);
            const std::optional<qint64> batchSeq = store.appendBatch(b, &why);
            for (int i = 0; batchSeq && i < kReadings; ++i)
                if (store.appendReading(sampleReading(*batchSeq, QStringLiteral("W%1-%2").arg(w).arg(i), 0.5),
                                        sampleEvent(event::Capture, *batchSeq), &why))
                    ++stored;
                else
                    ADD_FAILURE() << why.toStdString();
        });
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(stored, kWriters * kReadings);
    RecordStore store;
    ASSERT_TRUE(openStore(store, server.uri(), RecordStore::OpenMode::ReadOnly));
    const ChainReport report = verifyChain(store);
    EXPECT_TRUE(report.ok()) << report.summary().toStdString();
    EXPECT_EQ(report.rows, kWriters * (1 + 2 * kReadings));
    QSqlQuery q(store.database());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM kalvor_store")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 1) << "the store was made once";
    EXPECT_FALSE(q.exec(QStringLiteral("INSERT INTO events (seq, hash) VALUES (999, 'x')"))) << "a read-only open writes nothing";
}

TEST(PostgresStore, VerifyReadsALargeTableOnAConnectionOfItsOwnInTheStateItsReadBegan)
{
    START_SERVER(server);
    RecordStore writer, reader;
    ASSERT_TRUE(openStore(writer, server.uri()));
    const qint64 batchSeq = appendBatch(writer, QStringLiteral("b"));
    QString why;
    const auto append = [&] {
        ASSERT_TRUE(writer.appendReading(sampleReading(batchSeq, QStringLiteral("F"), 0.5),
                                         sampleEvent(event::Capture, batchSeq), &why))
            << why.toStdString();
    };
    append();
    append();
    ASSERT_TRUE(openStore(reader, server.uri(), RecordStore::OpenMode::ReadOnly));
    const TableSchema& readings = recordTable(QStringLiteral("readings"));
    ASSERT_TRUE(readings.large);
    {
        const ReadSnapshot state(reader);
        append();  // after the read began: not part of what it reads
        const qsizetype connections = QSqlDatabase::connectionNames().size();
        TablePages pages(reader, readings, kSchemaVersion, TablePages::Options{.pageSize = 1, .ownConnection = true});
        EXPECT_EQ(QSqlDatabase::connectionNames().size(), connections + 1);
        int rows = 0;
        for (; pages.has(); pages.advance())
            ++rows;
        EXPECT_TRUE(pages.error().isEmpty()) << pages.error().toStdString();
        EXPECT_EQ(rows, 2);
    }
    const ChainReport report = verifyChain(reader);
    EXPECT_TRUE(report.ok()) << report.summary().toStdString();
    EXPECT_EQ(report.rows, 7);
}

TEST(PostgresStore, AServerThatGoesAwayFailsAppendsUntilItIsBackAndLosesOrDoublesNothing)
{
    START_SERVER(server);
    RecordStore store;
    ASSERT_TRUE(openStore(store, server.uri()));
    const qint64 batchSeq = appendBatch(store, QStringLiteral("cal-8"));
    QString why;
    int stored = 0;
    auto append = [&] {
        const bool ok = store.appendReading(sampleReading(batchSeq, QStringLiteral("F-%1").arg(stored + 1), 0.4),
                                            sampleEvent(event::Capture, batchSeq), &why)
                            .has_value();
        stored += ok;
        return ok;
    };
    ASSERT_TRUE(append()) << why.toStdString();

    ASSERT_TRUE(server.stop());
    EXPECT_FALSE(append());
    EXPECT_TRUE(why.contains(QStringLiteral("cannot be made again"))) << why.toStdString();
    EXPECT_FALSE(append()) << "still away";
    ASSERT_TRUE(server.start()) << server.log().toStdString();
    EXPECT_TRUE(append()) << why.toStdString();
    EXPECT_TRUE(store.takeReconnection().contains(QStringLiteral("made again")));

    // Restarted between two appends: the next one goes through on a new connection.
    ASSERT_TRUE(server.restart()) << server.log().toStdString();
    EXPECT_TRUE(append()) << why.toStdString();
    EXPECT_FALSE(store.takeReconnection().isEmpty());
    EXPECT_TRUE(append()) << why.toStdString();
    EXPECT_TRUE(store.takeReconnection().isEmpty());

    EXPECT_EQ(store.readings(batchSeq).size(), stored);
    const ChainReport report = verifyChain(store);
    EXPECT_TRUE(report.ok()) << report.summary().toStdString();
    EXPECT_EQ(report.rows, 1 + 2 * stored);
}

TEST(PostgresStore, TheReadmesAppendOnlyRoleStoreCopyVerifyAndExport)
{
    START_SERVER(server);
    QString said;
    // The owner makes the store; the README's SQL lets the lab's people append.
    ASSERT_EQ(runStoreCommand({"init", "--store", server.uri()}, &said), exitcode::Ok) << said.toStdString();
    QFile readme(QStringLiteral(KALVOR_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const QRegularExpressionMatch block =
        QRegularExpression(QStringLiteral("## A lab with several readers.*?```sql\\n(.*?)```"),
                           QRegularExpression::DotMatchesEverythingOption)
            .match(text);
    ASSERT_TRUE(block.hasMatch()) << "the README gives the role's SQL";
    QStringList statements;
    for (QString s : block.captured(1).split(QLatin1Char(';'))) {
        s.remove(QRegularExpression(QStringLiteral("--[^\\n]*")));
        if (!s.trimmed().isEmpty())
            statements << s.trimmed();
    }
    QString why;
    ASSERT_TRUE(server.sql(statements + QStringList{QStringLiteral("ALTER ROLE ann PASSWORD 'film-7'")}, &why)) << why.toStdString();

    const QString ann = server.uri(QStringLiteral("kalvor"), QStringLiteral("ann"));
    RecordStore store;
    EXPECT_EQ(store.open(ann, RecordStore::OpenMode::ExistingOnly, &why), RecordStore::OpenError::PermissionDenied);
    EXPECT_TRUE(why.contains(QStringLiteral("~/.pgpass"))) << why.toStdString();
    QTemporaryDir home;
    const QString passFile = home.filePath(QStringLiteral("pgpass"));
    QFile pass(passFile);
    ASSERT_TRUE(pass.open(QIODevice::WriteOnly));
    pass.write("*:*:kalvor:ann:film-7\n");
    pass.close();
    pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    qputenv("PGPASSFILE", QFile::encodeName(passFile));
    ASSERT_TRUE(openStore(store, ann, RecordStore::OpenMode::ExistingOnly));
    const qint64 batchSeq = appendBatch(store, QStringLiteral("lab-1"));
    EXPECT_TRUE(store.appendReading(sampleReading(batchSeq, QStringLiteral("A-1"), 0.7), sampleEvent(event::Capture, batchSeq), &why))
        << why.toStdString();
    QSqlQuery q(store.database());
    for (const char* change : {"UPDATE readings SET absorbance = 0.5", "DELETE FROM events", "TRUNCATE batches",
                               "INSERT INTO kalvor_store VALUES (9, 'x', 'x')"}) {
        EXPECT_FALSE(q.exec(QString::fromLatin1(change))) << change;
        EXPECT_TRUE(q.lastError().text().contains(QStringLiteral("permission denied"))) << q.lastError().text().toStdString();
    }
    store.close();
    EXPECT_EQ(run(runVerify, {"verify", "--store", ann}, &said), exitcode::Ok) << said.toStdString();
    const QString csv = home.filePath(QStringLiteral("lab-1.csv"));
    EXPECT_EQ(run(runExport, {"export", "--batch", "lab-1", "--csv", csv, "--store", ann}, &said), exitcode::Ok) << said.toStdString();
    EXPECT_TRUE(QFile(csv + QStringLiteral(".chain")).exists());
    qunsetenv("PGPASSFILE");

    // A lab's file moves into an empty database, chain and all; not into one with rows.
    ASSERT_TRUE(server.createDatabase(QStringLiteral("moved"), &why)) << why.toStdString();
    const QString fixture = QStringLiteral(KALVOR_SOURCE_DIR "/tests/records/data/store-v1.sqlite");
    const QString moved = server.uri(QStringLiteral("moved"));
    ASSERT_EQ(runStoreCommand({"copy", "--from", fixture, "--to", moved}, &said), exitcode::Ok) << said.toStdString();
    RecordStore original;
    ASSERT_TRUE(openStore(original, fixture, RecordStore::OpenMode::ReadOnly));
    const ChainReport before = verifyChain(original);
    EXPECT_TRUE(said.contains(QStringLiteral("%1 rows copied").arg(before.rows))) << said.toStdString();
    RecordStore copy;
    ASSERT_TRUE(openStore(copy, moved, RecordStore::OpenMode::ReadOnly));
    const ChainReport after = verifyChain(copy, KeptHead{before.lastHash, before.rows});
    EXPECT_TRUE(after.ok()) << after.summary().toStdString();
    EXPECT_EQ(after.rows, before.rows + 1) << "and the copy is recorded after the copied rows";
    EXPECT_EQ(copy.events().last().kind, event::StoreCopied);
    EXPECT_EQ(runStoreCommand({"copy", "--from", fixture, "--to", moved}, &said), exitcode::Failed);
    EXPECT_TRUE(said.contains(QStringLiteral("already holds %1 rows").arg(after.rows))) << said.toStdString();
}
