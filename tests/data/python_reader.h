#pragma once

#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <QStringList>

// Reads files back with Debian's python3 (its openpyxl and csv, not a pyenv one): a reader that shares
// nothing with the program's own code.
namespace datatest {

inline QJsonDocument runPython(const QString& script, const QStringList& args, QString* error = nullptr) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    if (error)
        *error = QString::fromUtf8(p.readAllStandardError());
    return QJsonDocument::fromJson(p.readAllStandardOutput());
}

// Every sheet of an XLSX file: title, right-to-left flag and rows of cells, each
// cell {"t": "s"|"n"|"d"|"e", "v": value, "f": number format}.
inline QJsonDocument readXlsx(const QString& path, QString* error = nullptr) {
    static const QString script = QStringLiteral(R"PY(
import sys, json, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = []
for ws in wb.worksheets:
    rows = []
    for row in ws.iter_rows():
        cells = []
        for c in row:
            v = c.value
            if v is None: cells.append({"t": "e"})
            elif isinstance(v, datetime.datetime): cells.append({"t": "d", "v": v.date().isoformat(), "f": c.number_format})
            elif isinstance(v, datetime.date): cells.append({"t": "d", "v": v.isoformat(), "f": c.number_format})
            elif isinstance(v, (int, float)): cells.append({"t": "n", "v": v, "f": c.number_format})
            else: cells.append({"t": "s", "v": str(v)})
        rows.append(cells)
    out.append({"title": ws.title, "rtl": bool(ws.sheet_view.rightToLeft), "rows": rows})
print(json.dumps(out))
)PY");
    return runPython(script, {path}, error);
}

// The rows of a CSV file as Python's csv module reads it (the byte-order mark
// removed by the utf-8-sig codec), plus whether the mark was there.
inline QJsonDocument readCsv(const QString& path, QString* error = nullptr) {
    static const QString script = QStringLiteral(R"PY(
import sys, json, csv
raw = open(sys.argv[1], "rb").read()
with open(sys.argv[1], newline="", encoding="utf-8-sig") as f:
    rows = list(csv.reader(f))
print(json.dumps({"bom": raw.startswith(b"\xef\xbb\xbf"), "rows": rows}))
)PY");
    return runPython(script, {path}, error);
}

} // namespace datatest
