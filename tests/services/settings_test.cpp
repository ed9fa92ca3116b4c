/*
 * Checks how a settings row turns into AppSettings, how saves and logo uploads travel back to the
 * table, and how the result reaches the theme and a local preferences file. SettingsProvider is
 * built without a backend, yet its writes show up in the LocalFixture, so tests declare the
 * fixture first and it outlives the provider. The preferences path and the theme colours are
 * static state shared by the whole process, which is why init() and cleanup() reset both around
 * every test and every data row.
 */
#include "backend/backend.h"
#include "backend/local/local_backend.h"
#include "config/app_theme.h"
#include "console_capture.h"
#include "providers/settings_provider.h"
#include "services/settings_service.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"
#include "utils/clock.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using testsupport::await;

class SettingsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Opens the file through a QSettings of its own, so a test sees what is stored rather than
    // values held by the service. QSettings cannot be copied; returning the temporary directly
    // works because C++17 builds it in the caller.
    QSettings preferences() const {
        return QSettings(SettingsService::localPreferencesFile(), QSettings::IniFormat);
    }

private Q_SLOTS:
    void init() {
        // m_dir lives as long as the test object, so without this removal keys written by an
        // earlier test would still be there.
        QFile::remove(m_dir.filePath(QStringLiteral("prefs.ini")));
        SettingsService::setLocalPreferencesFile(m_dir.filePath(QStringLiteral("prefs.ini")));
        AppTheme::resetChangeableColors();
    }
    void cleanup() {
        // Lets go of the path into m_dir, whose directory is deleted together with this object.
        SettingsService::setLocalPreferencesFile({});
        AppTheme::resetChangeableColors();
    }

    void rowValuesReadWithDefaults_data() {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<Money>("fee");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("hasLogo");
        QTest::addColumn<quint32>("primary");

        const QString defaultName = QStringLiteral("جمعية أوريبل");
        QTest::newRow("empty row") << QJsonObject{} << 100_dh << defaultName << false << quint32(0xFF1E88E5);
        QTest::newRow("fee null") << QJsonObject{{"annual_fee", QJsonValue()}} << 100_dh << defaultName
                                  << false << quint32(0xFF1E88E5);
        // Text columns holding an empty string count as missing: the fee falls back to 100, the
        // logo stays unset and the header takes its default.
        QTest::newRow("fee empty text")
            << QJsonObject{{"annual_fee", ""}, {"logo_url", ""}, {"report_header", ""}} << 100_dh
            << defaultName << false << quint32(0xFF1E88E5);
        // The colour is cast to double because an unsigned value matches several QJsonValue
        // constructors equally well. The header carries outer spaces to show that they are trimmed
        // on reading.
        QTest::newRow("stored values")
            << QJsonObject{{"annual_fee", 150.5},
                           {"association_name", "جمعية النور"},
                           {"logo_url", "file:///logo.png"},
                           {"primary_color", double(0xFF00FF00)},
                           {"report_header", " جمعية النور لتسيير المسجد "}}
            << 150.5_dh << QStringLiteral("جمعية النور") << true << quint32(0xFF00FF00);
        QTest::newRow("fee as hosted numeric text")
            << QJsonObject{{"annual_fee", "64.10"}} << 64.1_dh << defaultName << false << quint32(0xFF1E88E5);
        // The fee is rounded, not cut off: dropping the digits after the second decimal would give
        // 49.99 instead of 50.
        QTest::newRow("fee with binary noise") << QJsonObject{{"annual_fee", 49.99999999999999}} << 50_dh
                                               << defaultName << false << quint32(0xFF1E88E5);
        // A colour kept as a signed 32-bit number keeps its bits: -16711936 + 4294967296 =
        // 4278255360, which is 0xFF00FF00.
        QTest::newRow("colour stored signed") << QJsonObject{{"primary_color", -16711936.0}} << 100_dh
                                              << defaultName << false << quint32(0xFF00FF00);
    }
    void rowValuesReadWithDefaults() {
        QFETCH(QJsonObject, row);
        QFETCH(Money, fee);
        QFETCH(QString, name);
        QFETCH(bool, hasLogo);
        QFETCH(quint32, primary);
        const AppSettings s = AppSettings::fromJson(row);
        QCOMPARE(s.annualFee, fee);
        QCOMPARE(s.associationName, name);
        QCOMPARE(s.logoUrl.has_value(), hasLogo);
        QCOMPARE(quint32(s.primaryColor), primary);
        // No row sets an accent colour, so the default is expected each time.
        QCOMPARE(quint32(s.accentColor), quint32(0xFFFF7043));
        // The report header has a line of its own unless one is stored.
        const QString header = row.value("report_header").toString().trimmed();
        QCOMPARE(s.reportHeader, header.isEmpty() ? AppSettings::defaultReportHeader() : header);
    }

    void emptyTableGivesDefaultsAndSaveCreatesTheRow() {
        testsupport::LocalFixture fx;
        SettingsProvider provider;
        await(provider.loadSettings());
        QCOMPARE(provider.settings(), AppSettings::defaults());

        AppSettings changed = AppSettings::defaults();
        changed.annualFee = 120.35_dh;
        changed.associationName = QStringLiteral("جمعية الفلاح");
        changed.reportHeader = QStringLiteral("جمعية الفلاح لتسيير شؤون المسجد");
        const WriteResult result = await(provider.saveSettings(changed));
        QVERIFY(result.ok);

        // One row under the fixed id "main" holds all settings.
        const auto rows = fx.rows(QStringLiteral("settings"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value("id").toString(), QStringLiteral("main"));
        QCOMPARE(rows.first().value("annual_fee").toDouble(), 120.35);
        // A new service reads the table again, so equality proves the full round trip and not just
        // the provider's copy in memory.
        QCOMPARE(await(SettingsService(fx.backend()).getSettings()), changed);

        // The local copy is written, never read back.
        QSettings prefs = preferences();
        // The fee as decimal text, exactly as saved.
        QCOMPARE(prefs.value("annual_fee").toString(), QStringLiteral("120.35"));
        QCOMPARE(prefs.value("association_name").toString(), QStringLiteral("جمعية الفلاح"));
        // Read as 64 bits because an opaque ARGB value such as 0xFF1E88E5 is larger than a signed
        // 32-bit integer can hold.
        QCOMPARE(prefs.value("primary_color").toLongLong(), qint64(0xFF1E88E5));
        // An unset logo leaves no key at all, rather than an empty one.
        QVERIFY(!prefs.contains("logo_url"));
        // The mask keeps just the read bits of group and others; an empty result means neither may
        // read the file.
        QCOMPARE(QFile::permissions(SettingsService::localPreferencesFile()) &
                     (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
    }

    void unreadableSettingsGiveDefaults() {
        testsupport::LocalFixture fx(testsupport::Faults::Armable);
        // The stored fee of 80 differs from the default of 100, so getting defaults back shows
        // that the read failed and this row was not used. It has to be inserted before the backend
        // becomes unavailable.
        fx.insertRow(QStringLiteral("settings"), {{"id", "main"}, {"annual_fee", 80.0}});
        fx.setUnavailable(true);
        QCOMPARE(await(SettingsService(fx.client()).getSettings()), AppSettings::defaults());
    }

    void savedColoursReachTheThemeAtOnce() {
        testsupport::LocalFixture fx;
        SettingsProvider provider;
        int notifications = 0;
        connect(&provider, &SettingsProvider::changed, this, [&] {
            // Listeners already see the new colours when notified.
            if (provider.settings().primaryColor == 0xFF00AA00)
                QCOMPARE(AppTheme::primaryColor(), QColor::fromRgba(0xFF00AA00));
            ++notifications;
        });
        AppSettings green = provider.settings();
        green.primaryColor = 0xFF00AA00;
        green.secondaryColor = 0xFF112233;
        green.accentColor = 0xFF445566;
        QVERIFY(await(provider.saveSettings(green)).ok);
        QCOMPARE(AppTheme::primaryColor(), QColor::fromRgba(0xFF00AA00));
        QCOMPARE(AppTheme::secondaryColor(), QColor::fromRgba(0xFF112233));
        QCOMPARE(AppTheme::accentColor(), QColor::fromRgba(0xFF445566));
        // The number of notifications is left open; what counts is that listeners hear of the
        // save.
        QVERIFY(notifications > 0);
    }

    void failedSaveChangesNothing() {
        testsupport::LocalFixture fx(testsupport::Faults::Armable);
        SettingsProvider provider;
        await(provider.loadSettings());
        // Armed after the load and for upserts on this table, so that the save is what fails.
        fx.failNext(QStringLiteral("settings"), QueryKind::Upsert, 1, QStringLiteral("refused"));
        AppSettings red = provider.settings();
        red.primaryColor = 0xFFFF0000;
        const WriteResult result = await(provider.saveSettings(red));
        QVERIFY(!result.ok);
        // The backend's own words stay on the console; the user reads Arabic.
        QCOMPARE(result.error, QStringLiteral("تعذر إتمام العملية، الرجاء المحاولة مرة أخرى"));
        // A refused save must leave three places as they were: the provider's settings, the theme
        // and the table.
        QCOMPARE(provider.settings(), AppSettings::defaults());
        QCOMPARE(AppTheme::primaryColor(), QColor::fromRgba(AppTheme::defaultPrimaryColor));
        QVERIFY(fx.rows(QStringLiteral("settings")).isEmpty());
    }

    void feedBringsChangesFromElsewhere() {
        testsupport::LocalFixture fx;
        SettingsProvider provider;
        // Writes through the backend, past the provider, which never loads or saves here. It can
        // learn of the new fee only from its feed.
        await(fx.backend()
                  .from("settings")
                  .upsert({{"id", "main"}, {"annual_fee", 75.0}, {"accent_color", double(0xFF010203)}}));
        QVERIFY(testsupport::waitUntil([&] { return provider.settings().annualFee == 75_dh; }));
        QCOMPARE(AppTheme::accentColor(), QColor::fromRgba(0xFF010203));
    }

    void logoPathHasLowerCaseExtension_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("extension");
        QTest::newRow("capitals") << QStringLiteral("Logo.PNG") << QStringLiteral("png");
        // Only the text after the last dot counts as the extension.
        QTest::newRow("two dots") << QStringLiteral("my.logo.Jpeg") << QStringLiteral("jpeg");
        // Without a dot the whole name, in lower case, serves as the extension, so the path ends
        // in ".logo".
        QTest::newRow("no dot") << QStringLiteral("LOGO") << QStringLiteral("logo");
    }
    void logoPathHasLowerCaseExtension() {
        QFETCH(QString, fileName);
        QFETCH(QString, extension);
        testsupport::LocalFixture fx;
        fx.signInAs(QStringLiteral("admin"));
        SettingsProvider provider;
        // The hex escape ends at 0x89 because P is not a hex digit.
        const auto url = await(provider.uploadLogo(QByteArray("\x89PNG fake"), fileName));
        QVERIFY(url.has_value());
        // The path contains the upload time in milliseconds, so this comparison relies on Clock
        // giving the same value now as it did during the upload.
        const QString expectedPath =
            QStringLiteral("logos/logo_%1.%2").arg(Clock::currentMSecsSinceEpoch()).arg(extension);
        QCOMPARE(*url, fx.backend().publicUrl(expectedPath));
        QCOMPARE(provider.settings().logoUrl, url);

        // No row existed: the upload made one with only id and logo_url.
        const auto rows = fx.rows(QStringLiteral("settings"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value("logo_url").toString(), *url);
        QVERIFY(rows.first().value("annual_fee").isNull());
        // The new row has a null fee, yet reading it gives 100: defaults are filled in on reading
        // and are not stored by the upload.
        const AppSettings read = await(SettingsService(fx.backend()).getSettings());
        QCOMPARE(read.annualFee, 100_dh);
        QCOMPARE(read.logoUrl, url);
        QCOMPARE(preferences().value("logo_url").toString(), *url);
    }

    void failedLogoUploadGivesNothingAndLogs() {
        testsupport::LocalFixture fx(testsupport::Faults::Armable);
        SettingsProvider provider;
        fx.setUnavailable(true);
        // Has to exist before the upload starts, since it counts the lines logged from then on.
        ConsoleCapture console;
        // The failure comes back as an empty optional, not as an exception, so callers must test
        // the result.
        QCOMPARE(await(provider.uploadLogo(QByteArray("x"), QStringLiteral("a.png"))), std::nullopt);
        QCOMPARE(console.count(QStringLiteral("Error uploading logo: ")), 1);
        QCOMPARE(provider.settings().logoUrl, std::nullopt);
    }
};

ORIBEL_TEST(SettingsTest)
#include "settings_test.moc"
