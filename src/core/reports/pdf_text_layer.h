#pragma once

#include <QByteArray>
#include <QString>

// Qt's PDF writer maps every glyph back to the lowest character of the font's
// cmap that gives it: joined Arabic letters come out as presentation forms and
// the space as a tab, so a reader searching the file for a name finds nothing.
// This rewrites the fonts' ToUnicode maps to the ordinary letters and puts the
// author into the document information; the page content is left as it is.
namespace PdfTextLayer {

// The finished file; the input unchanged when its layout is not the one Qt writes.
QByteArray finish(const QByteArray& pdf, const QString& author);

// The text a reader should get for one mapped character.
QString plainText(const QString& mapped);

} // namespace PdfTextLayer
