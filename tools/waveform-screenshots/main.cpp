// waveform-screenshots: draws the waveform of a WAV file (what `clatterly --render` writes)
// as a PNG for the README.
//
//   waveform-screenshots <in.wav> <out.png> <title>

#include "soundpacks/SoundLibraryLoader.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace clatterly;

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 240;
// The two side margins together: each side gets half, so the plot runs from x = 20 to x = 1180.
constexpr int kMargin = 40;
constexpr int kTitleHeight = 34;
// Passed to decodeSound and also used to turn frames into seconds, so both uses must agree or the
// time marks drift.
constexpr double kRate = 44100;

}  // namespace

// Works in one pass: decode, find the peak, draw title and time grid, then draw the waveform over
// them and save. Returns 2 for a wrong argument count and 1 when reading or writing fails. An
// empty sound counts as unreadable, which keeps the later division by the duration away from zero.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: waveform-screenshots <in.wav> <out.png> <title>\n");
        return 2;
    }
    // Qt needs the application object before fonts and text can be used.
    QGuiApplication app(argc, argv);
    const auto sound = decodeSound(argv[1], kRate);
    if (!sound || sound->frameCount == 0) {
        std::fprintf(stderr, "waveform-screenshots: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<float>& samples = *sound->data;
    const int64_t frames = sound->frameCount;

    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    image.fill(QColor("#fbfbfa"));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);

    QFont title = painter.font();
    title.setPixelSize(17);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor("#222222"));
    painter.drawText(QRect(kMargin / 2, 6, kWidth - kMargin, kTitleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(argv[3]));

    const int top = kTitleHeight + 10;
    const int bottom = kHeight - 28;
    const int left = kMargin / 2;
    const int right = kWidth - kMargin / 2;
    const double middle = (top + bottom) / 2.0;
    const double halfHeight = (bottom - top) / 2.0;

    // The peak sets the scale, so quiet and loud packs both fill the picture.
    float peak = 0.0f;
    for (const float value : samples) {
        peak = std::max(peak, std::fabs(value));
    }
    // The floor keeps total silence from dividing zero by zero below.
    peak = std::max(peak, 1e-4f);

    painter.setPen(QColor("#d6d6d2"));
    painter.drawLine(QPointF(left, middle), QPointF(right, middle));
    QFont small = painter.font();
    small.setPixelSize(12);
    // The copied font still carries the title's bold.
    small.setBold(false);
    painter.setFont(small);
    const double seconds = double(frames) / kRate;
    for (double t = 0; t <= seconds; t += 0.5) {
        const double x = left + (right - left) * t / seconds;
        painter.setPen(QColor("#d6d6d2"));
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
        painter.setPen(QColor("#777777"));
        painter.drawText(QRectF(x - 30, bottom + 4, 60, 18), Qt::AlignCenter,
                         QString::number(t, 'f', 1) + " s");
    }

    // One vertical stroke per pixel column, from the column's lowest to its highest sample.
    painter.setPen(QPen(QColor("#2b6cb0"), 1.0));
    const int columns = right - left;
    for (int column = 0; column < columns; ++column) {
        const int64_t first = frames * column / columns;
        // Integer bounds make neighbouring columns meet without gaps: 44100 frames over 1160
        // columns give 0 to 38, then 38 to 76. With fewer frames than columns, the minimum of one
        // frame makes columns repeat frames instead of staying empty.
        const int64_t last = std::max(first + 1, frames * (column + 1) / columns);
        // Starting both at zero makes every stroke touch the centre line.
        float low = 0.0f;
        float high = 0.0f;
        for (int64_t frame = first; frame < last && frame < frames; ++frame) {
            // Samples are interleaved in pairs, and the pair is averaged. The average cannot
            // exceed the peak of the single samples, so strokes stay within the plot: 0.8 and 0.2
            // with peak 0.8 reach 0.625 of the half height.
            const float value = 0.5f * (samples[2 * frame] + samples[2 * frame + 1]);
            low = std::min(low, value);
            high = std::max(high, value);
        }
        // The half pixel centres the stroke on its column, so antialiasing does not smear it over
        // two.
        const double x = left + column + 0.5;
        painter.drawLine(QPointF(x, middle - high / peak * halfHeight),
                         QPointF(x, middle - low / peak * halfHeight + 0.5));
    }
    // Painting must be finished before the image is saved.
    painter.end();
    if (!image.save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "waveform-screenshots: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
