/*
 * Checks how decimals, percentages and pitch variations are written in each language of a table.
 * Literal strings pin the decimal mark and the space before the percent sign, and a second
 * comparison holds decimalText() to the QLocale that QtLanguage gives.
 */
#include "ui/LocalizedNumbers.h"

#include "ui/qt/QtLanguage.h"

#include <gtest/gtest.h>

namespace clatterly {
namespace {

TEST(LocalizedNumbersTest, AsEachLanguageWritesThem) {
    struct Row {
        AppLanguage language;
        const char* decimal;
        const char* percent;
    };
    const Row rows[] = {
        {AppLanguage::english, "2.5", "50%"},      {AppLanguage::spanish, "2,5", "50\u00a0%"},
        {AppLanguage::french, "2,5", "50\u202f%"}, {AppLanguage::chinese, "2.5", "50%"},
        {AppLanguage::japanese, "2.5", "50%"},     {AppLanguage::german, "2,5", "50\u00a0%"},
        {AppLanguage::vietnamese, "2,5", "50%"},   {AppLanguage::italian, "2,5", "50%"},
        {AppLanguage::portuguese, "2,5", "50%"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(rawValue(row.language));
        EXPECT_EQ(decimalText(2.5, 1, row.language), row.decimal);
        EXPECT_EQ(percentText(50, row.language), row.percent);
        EXPECT_EQ(pitchVariationText(2.5f, row.language), row.decimal);
        // A whole pitch variation drops its fraction: 10 gives "10", while 2.5 keeps its decimal.
        EXPECT_EQ(pitchVariationText(10, row.language), "10");
        // As Qt's locale of the language writes it.
        const QLocale locale = QtLanguage::localeOf(row.language);
        EXPECT_EQ(decimalText(7.25, 2, row.language), locale.toString(7.25, 'f', 2).toStdString());
        // Unlike the pitch text, decimalText() keeps the places asked for, so zero is "0.0" or
        // "0,0".
        EXPECT_EQ(decimalText(0, 1, row.language), locale.toString(0.0, 'f', 1).toStdString());
    }
}

}  // namespace
}  // namespace clatterly
