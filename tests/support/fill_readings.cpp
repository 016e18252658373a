#include "fill_readings.h"

#include "heap_fill.h"
#include "picture_scan.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>

namespace lumotra::test {

namespace {

// A grey picture's size and bytes, or nothing for no picture.
QByteArray reading_of(const QByteArray& earlier, const QByteArray& bytes) {
    Picture_reader reader;
    (void)reader.decode_grey(earlier);
    const std::optional<Grey_picture> grey = reader.decode_grey(bytes);
    if (!grey)
        return {};
    QByteArray out = QByteArray::number(grey->width) + 'x' + QByteArray::number(grey->height) + ':';
    out.append(reinterpret_cast<const char*>(grey->pixels),
               static_cast<qsizetype>(grey->width) * grey->height);
    return out;
}

QString described(const QByteArray& reading) {
    if (reading.isEmpty())
        return QStringLiteral("no picture");
    return QString::fromLatin1(reading.left(reading.indexOf(':'))) +
           QStringLiteral(" (hash %1)").arg(qHash(reading), 0, 16);
}

} // namespace

QSize claimed_size(const QByteArray& bytes, QSize fallback, QSize largest) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&buffer).size();
    return size.isValid() && !size.isEmpty() ? size.boundedTo(largest) : fallback;
}

std::optional<QString> readings_differ(const QByteArray& bytes, const QList<QByteArray>& earlier,
                                       bool* fills_set) {
    bool filled = true;
    QByteArray first;
    bool have_first = false;
    for (const int fill : heap_fills) {
        filled = filled && set_heap_fill(fill);
        for (qsizetype i = 0; i < earlier.size(); ++i) {
            const QByteArray reading = reading_of(earlier[i], bytes);
            if (!have_first) {
                first = reading;
                have_first = true;
            } else if (reading != first) {
                end_heap_fill();
                return QStringLiteral("after earlier picture %1 under fill 0x%2: %3, first: %4")
                    .arg(i)
                    .arg(fill, 2, 16, QLatin1Char('0'))
                    .arg(described(reading), described(first));
            }
        }
        end_heap_fill();
        if (!filled)
            break; // without fills, one round is all there is to compare
    }
    if (fills_set)
        *fills_set = filled;
    return std::nullopt;
}

} // namespace lumotra::test
