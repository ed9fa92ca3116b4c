#pragma once

#include <QAnyStringView>
#include <QString>
#include <QStringList>
#include <functional>

// One row of a read, seen where the backend holds it, for reads of many rows that
// are turned into records at once: no copy of the rows is made first. The values
// are valid until the next row. Columns are named as in RowSet ("embed.field" for
// the fields of an embedded object).
class RowCursor {
public:
    enum class Kind { Null, Text, Number, Bool, Other };

    virtual ~RowCursor() = default;

    virtual const QStringList& columns() const = 0;
    virtual Kind kind(int column) const = 0;
    // Repeated texts may share one QString between rows.
    virtual QString text(int column) const = 0;
    // The text without a copy.
    virtual QAnyStringView textView(int column) const = 0;
    virtual double number(int column) const = 0;
    virtual bool boolean(int column) const = 0;
};

// Called once for each row, in order; what it raises ends the read.
using RowVisitor = std::function<void(const RowCursor&)>;
