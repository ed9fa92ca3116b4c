#pragma once

#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <compare>
#include <optional>

class QJsonValue;
class QVariant;

// An amount of dirham held as whole cents: sums and comparisons are exact, so a
// balance shown as 100.00 covers a fee of 100. Stored values (dirhams, possibly
// with binary noise) are rounded to the nearest cent once, when read.
class Money {
public:
    constexpr Money() = default;

    static constexpr Money fromCents(qint64 cents) {
        Money m;
        m.m_cents = cents;
        return m;
    }
    static constexpr Money fromDirhams(qint64 whole) { return fromCents(whole * 100); }
    // The nearest cent: 99.99999999999999 -> 100.00, 64.1 -> 64.10.
    static Money fromDouble(double dirhams);
    // Plain decimal text as backends hand numbers over ("-12.5", "64.10", "1e2");
    // nullopt when it is not a finite number.
    static std::optional<Money> fromDecimalText(QStringView text);
    // A stored value: a JSON number or numeric text. nullopt for null, missing or
    // anything else.
    static std::optional<Money> fromJson(const QJsonValue& value);
    static std::optional<Money> fromVariant(const QVariant& value);

    constexpr qint64 cents() const { return m_cents; }
    // Dirhams as written to a backend; the nearest double to the cent value.
    double toDouble() const { return double(m_cents) / 100.0; }
    QJsonValue toJson() const;

    constexpr bool isZero() const { return m_cents == 0; }
    constexpr bool isPositive() const { return m_cents > 0; }
    constexpr bool isNegative() const { return m_cents < 0; }

    constexpr Money operator-() const { return fromCents(-m_cents); }
    constexpr Money operator+(Money other) const { return fromCents(m_cents + other.m_cents); }
    constexpr Money operator-(Money other) const { return fromCents(m_cents - other.m_cents); }
    constexpr Money& operator+=(Money other) {
        m_cents += other.m_cents;
        return *this;
    }
    constexpr Money& operator-=(Money other) {
        m_cents -= other.m_cents;
        return *this;
    }
    constexpr bool operator==(const Money&) const = default;
    constexpr auto operator<=>(const Money&) const = default;

    // "1500.00", "-50.00".
    QString fixed2() const;
    // Whole dirhams, half a dirham rounded away from zero: 1499.60 -> "1500".
    QString fixed0() const;
    // Always a fractional part, no trailing zeros beyond it: "50.0", "99.5", "250.75".
    QString shortText() const;
    // As typed into edit fields: "100", "99.5", "250.75".
    QString editText() const;

private:
    qint64 m_cents = 0;
};

Q_DECLARE_TYPEINFO(Money, Q_PRIMITIVE_TYPE);
Q_DECLARE_METATYPE(Money)
