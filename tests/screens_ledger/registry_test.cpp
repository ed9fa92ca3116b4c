#include "ledger_screen_env.h"
#include "screens/balance_screen.h"
#include "screens/donations_screen.h"
#include "screens/expenses_screen.h"
#include "screens/members_screen.h"
#include "screens/payment_screen.h"
#include "shell/screen_registry.h"
#include "support/test_registry.h"

#include <QAbstractButton>

// The dashboard's menu opens screens by key; each of these screens must answer to its key.
class LedgerScreensRegistered : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void menuKeysOpenTheScreens_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("className");
        QTest::newRow("members") << "members"
                                 << "MembersScreen";
        QTest::newRow("balance") << "balance"
                                 << "BalanceScreen";
        QTest::newRow("payment") << "payment"
                                 << "PaymentScreen";
        QTest::newRow("donations") << "donations"
                                   << "DonationsScreen";
        QTest::newRow("expenses") << "expenses"
                                  << "ExpensesScreen";
    }
    void menuKeysOpenTheScreens() {
        QFETCH(QString, key);
        QFETCH(QString, className);
        LedgerScreenEnv env;
        env.signInAs("viewer");
        QVERIFY(ScreenRegistry::has(key));
        std::unique_ptr<QWidget> page(ScreenRegistry::create(key));
        QVERIFY(page);
        QCOMPARE(QString::fromLatin1(page->metaObject()->className()), className);
    }

    // A button that shows only an icon still tells what it does: a tip for the
    // mouse, a name for screen readers.
    void iconOnlyButtonsAreNamed() {
        LedgerScreenEnv env;
        env.signInAs("admin");
        const QStringList keys = ScreenRegistry::keys();
        QVERIFY(keys.size() >= 10);
        for (const QString& key : keys) {
            std::unique_ptr<QWidget> page(ScreenRegistry::create(key));
            page->resize(1280, 800);
            page->show();
            QApplication::processEvents();
            for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
                // The clear and icon buttons Qt draws inside a text field are part of the field.
                if (!button->isVisibleTo(page.get()) || !button->text().trimmed().isEmpty() ||
                    button->icon().isNull() || qobject_cast<QLineEdit*>(button->parentWidget()))
                    continue;
                const QString where =
                    key + "/" + button->objectName() + " " + button->metaObject()->className();
                QVERIFY2(!button->toolTip().isEmpty(), qPrintable(where));
                QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(where));
            }
        }
    }
};

ORIBEL_TEST(LedgerScreensRegistered)
#include "registry_test.moc"
