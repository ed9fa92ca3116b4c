/*
 * Writes a generated ledger into a fresh SQLite file. The embedded backend first lays out the
 * tables, then a second, direct connection fills them in one transaction: members, then their
 * monthly payments, then donations, supports and expenses. Members are kept in memory because
 * payments and donor names are taken from them. All random choices come from one seeded generator,
 * so their order is part of the result: a draw added or moved changes the rows written after it.
 */
#include "ledger_dataset.h"

#include "backend/local/local_backend.h"

#include <QDate>
#include <QFile>
#include <QStringList>
#include <random>
#include <sqlite3.h>
#include <stdexcept>

namespace {

const QStringList kFirstNames{"محمد",  "أحمد",   "يوسف",  "عبد الله", "إبراهيم",   "عمر",
                              "حسن",   "خالد",   "سعيد",  "رشيد",     "مصطفى",     "عبد الرحمن",
                              "إدريس", "المهدي", "ياسين", "هشام",     "نور الدين", "عثمان"};
const QStringList kLastNames{"العلوي",   "بنعلي",    "الإدريسي", "التازي",  "الفاسي",
                             "بناني",    "المراكشي", "الصقلي",   "الحسني",  "الشرقاوي",
                             "العمراني", "السوسي",   "الريفي",   "البقالي", "الزياني"};
const QStringList kSources{"المجلس الجماعي", "وزارة الأوقاف", "مجلس الجهة", "مؤسسة محمد الخامس",
                           "جمعية المحسنين"};
const QStringList kExpenseTitles{"فاتورة الكهرباء", "فاتورة الماء",  "أجرة الإمام", "صيانة المكيفات",
                                 "أفرشة",           "مواد التنظيف",  "إصلاح السقف", "كتب ومصاحف",
                                 "أجرة المؤذن",     "مصاريف الإفطار"};

// Owns one SQLite connection and turns failures into exceptions. Statements prepared on it must be
// finalized before it closes, so an Insert has to be declared after its Db and is then destroyed
// first.
class Db {
public:
    explicit Db(const QString& file) {
        if (sqlite3_open(file.toUtf8().constData(), &m_db) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file.toStdString());
    }
    ~Db() { sqlite3_close(m_db); }
    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            // The message belongs to SQLite, so it is copied before it is freed and the copy is
            // thrown.
            const std::string text = message ? message : "sqlite error";
            sqlite3_free(message);
            throw std::runtime_error(text);
        }
    }
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// One prepared insert; values are bound in column order, QVariant() as null.
class Insert {
public:
    Insert(Db& db, const char* sql) : m_db(db.handle()) {
        if (sqlite3_prepare_v2(m_db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    ~Insert() { sqlite3_finalize(m_stmt); }
    void run(const QVariantList& values) {
        // Makes the statement runnable again after the previous row. A reset keeps the old
        // bindings, so a list shorter than the columns would repeat values of the row before;
        // callers pass one value for each placeholder.
        sqlite3_reset(m_stmt);
        for (int i = 0; i < values.size(); ++i) {
            const QVariant& v = values.at(i);
            const int index = i + 1;
            // Tested before the type, so that an empty QVariant becomes NULL and not an empty
            // text.
            if (v.isNull()) {
                sqlite3_bind_null(m_stmt, index);
            } else if (v.typeId() == QMetaType::Double) {
                sqlite3_bind_double(m_stmt, index, v.toDouble());
            } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::Bool) {
                sqlite3_bind_int(m_stmt, index, v.toInt());
            } else {
                const QByteArray utf8 = v.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite take its own copy: utf8 is gone at the end of this
                // branch, before the statement runs.
                sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            }
        }
        if (sqlite3_step(m_stmt) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

class Generator {
public:
    explicit Generator(quint32 seed) : m_random(seed) {}

    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_random) < p; }
    // The list must not be empty, as the upper bound would then be -1.
    QString pick(const QStringList& list) { return list.at(between(0, int(list.size()) - 1)); }
    QDate dayIn(int year) {
        // The offset follows the length of the year: 0 to 364 in 2019, 0 to 365 in 2020, so 31
        // December can be drawn in both.
        return QDate(year, 1, 1).addDays(between(0, QDate(year, 1, 1).daysInYear() - 1));
    }
    QString nextId() { return QString::number(++m_lastId); }
    // Second 28800 of 5 January 2016 gives "2016-01-05T08:00:00.000".
    static QString stamp(const QDate& day, int secondOfDay) {
        return day.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T') +
               QTime(0, 0).addSecs(secondOfDay).toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(".000");
    }
    QString stampOn(const QDate& day) { return stamp(day, between(8 * 3600, 20 * 3600)); }

private:
    std::mt19937 m_random;
    // One counter serves all tables, so no id occurs twice in the file and later rows have higher
    // ids.
    qint64 m_lastId = 1450000000000;
};

void createSchema(const QString& file) {
    // The side files go too: a write-ahead log left from an older database must not meet the new
    // file.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(file + suffix);
    LocalBackend backend(file); // the embedded backend lays out its own schema
}

} // namespace

LedgerDatasetSummary generateLedgerDataset(const QString& file, const LedgerDatasetShape& shape) {
    createSchema(file);
    Db db(file);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=OFF");
    // One transaction for all rows spares a commit for each insert. If anything throws before
    // COMMIT, closing the connection rolls the rows back and leaves only the schema.
    db.exec("BEGIN");

    Generator g(shape.seed);
    LedgerDatasetSummary summary;

    struct MemberInfo {
        QString id;
        QString name;
        QDate joined;
    };
    QList<MemberInfo> members;
    Insert member(db, "INSERT INTO members (id, full_name, phone, address, join_date, balance, created_at)"
                      " VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < shape.members; ++i) {
        // The running number at the end keeps full names distinct although first and last names
        // repeat.
        MemberInfo m{g.nextId(),
                     g.pick(kFirstNames) + QLatin1Char(' ') + g.pick(kLastNames) + QLatin1Char(' ') +
                         QString::number(i + 1),
                     // Most members were there before the first year of the data.
                     g.dayIn(g.chance(0.8) ? g.between(shape.firstYear - 10, shape.firstYear - 1)
                                           : g.between(shape.firstYear, shape.lastYear))};
        // About three members in ten have no balance; the others have 10 to 600 in steps of 10.
        const double balance = g.chance(0.3) ? 0.0 : g.between(1, 60) * 10.0;
        member.run({m.id, m.name, QStringLiteral("06%1").arg(g.between(10000000, 99999999)), QVariant(),
                    m.joined.toString(Qt::ISODate), balance, g.stampOn(m.joined)});
        members.append(m);
        ++summary.members;
    }

    Insert payment(db,
                   "INSERT INTO payments (id, member_id, member_name, amount, remaining_amount, year, month,"
                   " payment_type, used_balance, balance_used, user_id, user_name, created_at)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int year = shape.firstYear; year <= shape.lastYear; ++year) {
        const double fee = year < 2020 ? 50.0 : 100.0;
        for (int month = 1; month <= 12; ++month) {
            const QDate monthStart(year, month, 1);
            for (const auto& m : members) {
                // A member owes the month of joining: one who joined on 29 February 2020 is
                // included for that February, whose last day is the 29th. One due month in ten is
                // left without a payment.
                if (m.joined > monthStart.addMonths(1).addDays(-1) || !g.chance(0.9))
                    continue;
                const bool automatic = g.chance(0.2);
                const bool partial = !automatic && g.chance(0.05);
                const double total = partial ? fee / 2 : fee;
                // The amount paid, the part from the balance and the remainder add up to the fee.
                // A partial payment in 2018 has a fee of 50 and a total of 25; if half comes from
                // the balance, the row holds 12.5 paid, 12.5 from the balance and 25 remaining. An
                // automatic payment is full and comes wholly from the balance.
                const double fromBalance = automatic ? total : (g.chance(0.1) ? total / 2 : 0.0);
                const QDate recorded = monthStart.addDays(g.between(0, monthStart.daysInMonth() - 1));
                payment.run(
                    {g.nextId(), m.id, g.chance(0.95) ? QVariant(m.name) : QVariant(), total - fromBalance,
                     partial ? fee - total : 0.0, year, month,
                     partial ? QStringLiteral("partial") : QStringLiteral("full"), fromBalance > 0 ? 1 : 0,
                     fromBalance, automatic ? QVariant() : QVariant(QStringLiteral("staff-1")),
                     automatic ? QStringLiteral("النظام (اقتطاع تلقائي)") : QStringLiteral("أمين المال"),
                     g.stampOn(recorded)});
                ++summary.payments;
            }
        }
    }

    // Shared by three tables whose statements must list their columns in the same order: id, name,
    // amount, date, note, user and time. The bounds are in tens, so 5 and 500 give amounts from 50
    // to 5000.
    auto entries = [&](const char* sql, int count, const QStringList& names, int low, int high,
                       qint64& counter) {
        Insert insert(db, sql);
        for (int i = 0; i < count; ++i) {
            const QDate day = g.dayIn(g.between(shape.firstYear, shape.lastYear));
            insert.run({g.nextId(), g.pick(names), g.between(low, high) * 10.0, day.toString(Qt::ISODate),
                        g.chance(0.3) ? QVariant(QStringLiteral("ملاحظة")) : QVariant(),
                        QStringLiteral("staff-1"), QStringLiteral("أمين المال"), g.stampOn(day)});
            ++counter;
        }
    };
    QStringList donors;
    // Donors come from the first 400 members, or from all of them when there are fewer.
    for (const auto& m : members.mid(0, 400))
        donors << m.name;
    entries("INSERT INTO donations (id, donor_name, amount, date, note, user_id, user_name, created_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            shape.donations, donors, 5, 500, summary.donations);
    entries("INSERT INTO supports (id, source, amount, date, note, user_id, user_name, created_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            shape.supports, kSources, 100, 5000, summary.supports);
    entries("INSERT INTO expenses (id, title, amount, date, note, user_id, user_name, created_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            shape.expenses, kExpenseTitles, 2, 1000, summary.expenses);

    db.exec("COMMIT");
    return summary;
}
