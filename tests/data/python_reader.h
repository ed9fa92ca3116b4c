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

namespace datatest {

// Writes a table to `path` with Python: kind "csv" (with `encoding` and
// `delimiter`), "xlsx" (openpyxl) or "ods" (a hand-made content.xml in a zip).
// `rowsJson` is a JSON array of rows; a cell is a string, a number, null or
// {"d": "2024-03-05"} for a date. Returns Python's error text, empty on success.
inline QString writeTable(const QString& kind, const QString& path, const QByteArray& rowsJson,
                          const QString& encoding = QStringLiteral("utf-8"),
                          const QString& delimiter = QStringLiteral(",")) {
    static const QString script = QStringLiteral(R"PY(
import sys, json, csv, datetime, zipfile
from xml.sax.saxutils import escape
kind, path, encoding, delimiter = sys.argv[1:5]
rows = json.loads(sys.stdin.read())
def value(c):
    if isinstance(c, dict): return datetime.datetime.fromisoformat(c["d"])
    return c
if kind == "csv":
    with open(path, "w", newline="", encoding=encoding) as f:
        w = csv.writer(f, delimiter=delimiter)
        for r in rows: w.writerow(["" if c is None else (c["d"] if isinstance(c, dict) else c) for c in r])
elif kind == "xlsx":
    import openpyxl
    wb = openpyxl.Workbook(); ws = wb.active
    for r in rows: ws.append([value(c) for c in r])
    wb.save(path)
else:
    def cell(c):
        if c is None: return '<table:table-cell/>'
        if isinstance(c, dict): return '<table:table-cell office:value-type="date" office:date-value="%sT00:00:00"><text:p>x</text:p></table:table-cell>' % c["d"]
        if isinstance(c, (int, float)): return '<table:table-cell office:value-type="float" office:value="%r"><text:p>%s</text:p></table:table-cell>' % (c, c)
        return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % escape(c)
    tail = '<table:table-cell table:number-columns-repeated="1000"/>'
    body = "".join("<table:table-row>%s%s</table:table-row>" % ("".join(cell(c) for c in r), tail) for r in rows)
    body += '<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>'
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content '
        'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
        'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
        '<office:body><office:spreadsheet><table:table table:name="S1">%s</table:table>'
        '<table:table table:name="S2"><table:table-row><table:table-cell office:value-type="string"><text:p>other</text:p></table:table-cell></table:table-row></table:table>'
        '</office:spreadsheet></office:body></office:document-content>') % body
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet", compress_type=zipfile.ZIP_STORED)
        z.writestr("content.xml", content, compress_type=zipfile.ZIP_DEFLATED)
)PY");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), script, kind, path, encoding, delimiter});
    p.write(rowsJson);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return QStringLiteral("python3 did not finish");
    }
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError());
}

} // namespace datatest
