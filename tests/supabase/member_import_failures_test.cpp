#include "hosted_fixture.h"

#include "data/data_error.h"
#include "data/member_import.h"
#include "support/async.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using testsupport::await;

namespace {

ImportCell cell(const QString& text) {
    return ImportCell{text, std::nullopt, false};
}

const QByteArray kGatewayPage = "<html><head><title>503</title></head><body>upstream failed</body></html>";

} // namespace

// A server that fails while a list is imported: the user learns what was written,
// from the server's answer or, when it was lost, from the register itself; the
// program never deletes anything to undo.
class MemberImportFailuresTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aFailureSaysWhatWasWritten_data() {
        QTest::addColumn<int>("status"); // of the import call; 0: the connection drops
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("written");    // the server wrote the list before the answer was lost
        QTest::addColumn<bool>("readFails");  // the register cannot be read afterwards
        QTest::addColumn<QString>("message"); // empty: the import counts as done
        const QString nothing = QStringLiteral("تعذر الاستيراد، ولم يُكتب أي منخرط");
        const QString unknown =
            QStringLiteral("تعذر التأكد من نتيجة الاستيراد: راجع قائمة المنخرطين قبل إعادة المحاولة");
        QTest::newRow("503 page, nothing written") << 503 << kGatewayPage << false << false << nothing;
        QTest::newRow("the server's refusal")
            << 403 << QByteArray(R"({"code":"42501","message":"denied"})") << false << false << nothing;
        QTest::newRow("answer lost after the server wrote")
            << 0 << QByteArray() << true << false << QString();
        QTest::newRow("502 page, register unreadable") << 502 << kGatewayPage << false << true << unknown;
    }
    void aFailureSaysWhatWasWritten() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, written);
        QFETCH(bool, readFails);
        QFETCH(QString, message);
        HostedFixture f;
        f.server.createUser("admin@oribel.test", "secret123");
        await(f.backend->signInWithPassword("admin@oribel.test", "secret123"));
        ImportTable table;
        table.rows << ImportRow{1, {cell("name"), cell("balance")}};
        for (int i = 0; i < 6; ++i)
            table.rows << ImportRow{i + 2, {cell(QStringLiteral("M%1").arg(i)), cell("5")}};
        const MemberImport import(table);
        MemberImportService service(*f.backend);
        const auto verdicts = await(service.verdicts(import, MemberImport::guessMapping(import.headers())));

        // The server's function: all rows or, when a name is taken, none.
        auto importRows = [&](const QJsonArray& rows) -> QPair<int, QJsonValue> {
            for (const QJsonValue& m : rows)
                for (const QJsonObject& stored : f.server.rows("members"))
                    if (stored.value("full_name") == m.toObject().value("full_name"))
                        return {409, QJsonObject{{"code", "23505"}, {"message", "name taken"}}};
            int n = 0;
            for (const QJsonValue& m : rows) {
                QJsonObject row = m.toObject();
                row.insert("id", QString::number(1700000000000 + n++));
                f.server.insertRow("members", row, false);
            }
            return {200, QJsonObject{{"imported", n}}};
        };
        f.server.setProcedure("import_members", [&](const QJsonObject& args, const QString&) {
            return importRows(args.value("p_members").toArray());
        });
        // The first call writes, then its answer is lost.
        bool first = true;
        f.server.beforeAnswer = [&](const testsupport::RecordedRequest& r) {
            if (!first || r.path != QLatin1String("/rest/v1/rpc/import_members"))
                return;
            first = false;
            // Then the register cannot be read either.
            if (readFails)
                f.server.failNext("GET", "/rest/v1/members", 502, kGatewayPage);
            if (!written)
                return;
            importRows(QJsonDocument::fromJson(r.body).object().value("p_members").toArray());
        };
        f.server.failNext("POST", "/rest/v1/rpc/import_members", status, body);

        std::optional<DataError> error;
        int imported = -1;
        try {
            imported = await(service.importAccepted(verdicts, "f.csv", std::nullopt, std::nullopt));
        } catch (const DataError& e) {
            error = e;
        }
        if (message.isEmpty()) {
            QCOMPARE(imported, 6);
        } else {
            QVERIFY(error.has_value());
            QCOMPARE(error->userMessage(), message);
        }
        QCOMPARE(f.server.rows("members").size(), written ? 6 : 0);
        // Never a row-by-row write, never a compensating deletion.
        QVERIFY(!f.server.requestsTo("/rest/v1/rpc/import_members", "POST").isEmpty());
        QVERIFY(f.server.requestsTo("/rest/v1/members", "POST").isEmpty());
        QVERIFY(f.server.requestsTo("/rest/v1/members", "DELETE").isEmpty());
        QVERIFY(f.server.requestsTo("/rest/v1/activity_logs", "POST").isEmpty());
    }
};

ORIBEL_TEST(MemberImportFailuresTest)
#include "member_import_failures_test.moc"
