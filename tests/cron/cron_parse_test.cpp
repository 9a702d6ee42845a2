/*
 * Checks how CronExpression::parse reads text. Pairs of spellings must parse to values that
 * compare equal, and each malformed expression must fail with an err::InvalidArguments whose text
 * matches exactly. Fields run seconds, minutes, hours, day-of-month, month, day-of-week and an
 * optional year, so a five-field expression is refused. Each table row stands alone, so cases can
 * be added without touching the loops.
 */
#include <gtest/gtest.h>

#include <string>

#include "cron/cron_expression.hpp"

namespace vyk::cron {
namespace {

// Equality is between parsed values, so each pair gives two texts that must yield one schedule.
// Names ignore case (jan = 1, MON = 2, SAT = 7, SUN = 1), shorthands ignore case and surrounding
// whitespace, and any run of spaces, tabs or newlines separates fields.
TEST(CronParseTest, SpellingsOfTheSameExpressionAgree) {
    struct Case {
        const char* a;
        const char* b;
    };
    const Case cases[] = {
        {"0 0 0 ? jan-Mar MON-fri", "0 0 0 ? 1-3 2-6"},
        {"0 0 0 * DEC SAT", "0 0 0 * 12 7"},
        {"0 0 0 ? * SUN", "@weekly"},
        {"0 0 0 1 1 *", "@YEARLY"},
        {"0 0 0 1 * * *", "@monthly"},
        {"0 0 0 ? * ?", "  @daily\t"},
        {"0 0 * * * *", "\t0  0 *\n* * *  "},
        {"0,15,30,45 * * * * *", "*/15 * * * * *"},
        {"5,25,45 * * * * *", "5/20 * * * * *"},
        {"59 * * * * *", "59/30 * * * * *"},
        {"0 0 0 1 1 * 2024", "0 0 0 1 1 * 2024/200"},
        {"1-5 * * * * *", "1,2,3-4,5 * * * * *"},
    };
    for (const Case& c : cases) {
        auto a = CronExpression::parse(c.a);
        auto b = CronExpression::parse(c.b);
        // An ASSERT inside the loop ends the whole test at the first pair that fails to parse, so
        // later rows go unchecked until that one passes.
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        // A mismatch is reported with both spellings, and the loop goes on to the next pair.
        EXPECT_EQ(*a, *b) << c.a << " / " << c.b;
    }
}

// Each message is "Invalid expression: " and then, for a field-level fault, the field's name, the
// rule broken and the offending token in quotes. The token is the list item or field as written,
// so "1-2-3" is reported as '2-3', the text after the first dash, and "99999999999" counts as out
// of range rather than as an overflow.
TEST(CronParseTest, RefusesMalformedExpressions) {
    struct Case {
        const char* expression;
        const char* message;
    };
    const Case cases[] = {
        // A wrong number of fields, five among them.
        {"* * * * *", "Invalid expression: Invalid cron expression."},
        {"0 0 12 * *", "Invalid expression: Invalid cron expression."},
        {"", "Invalid expression: Invalid cron expression."},
        {"   ", "Invalid expression: Invalid cron expression."},
        {"*", "Invalid expression: Invalid cron expression."},
        {"* * * * * * * *", "Invalid expression: Invalid cron expression."},
        {"@daily 5", "Invalid expression: Invalid cron expression."},
        {"@minutely", "Invalid expression: unknown shorthand: '@minutely'"},
        // Values outside each field's range.
        {"60 * * * * *", "Invalid expression: seconds field: value out of range 0-59: '60'"},
        {"* 60 * * * *", "Invalid expression: minutes field: value out of range 0-59: '60'"},
        {"* * 24 * * *", "Invalid expression: hours field: value out of range 0-23: '24'"},
        {"* * * 0 * *", "Invalid expression: day-of-month field: value out of range 1-31: '0'"},
        {"* * * 32 * *", "Invalid expression: day-of-month field: value out of range 1-31: '32'"},
        {"* * * * 13 *", "Invalid expression: month field: value out of range 1-12: '13'"},
        {"* * * * * 0", "Invalid expression: day-of-week field: value out of range 1-7: '0'"},
        {"* * * * * 8", "Invalid expression: day-of-week field: value out of range 1-7: '8'"},
        {"* * * * * * 1969", "Invalid expression: year field: value out of range 1970-2100: '1969'"},
        {"* * * * * * 2101", "Invalid expression: year field: value out of range 1970-2100: '2101'"},
        {"99999999999 * * * * *", "Invalid expression: seconds field: value out of range 0-59: '99999999999'"},
        // Tokens that are not values of the field.
        {"a * * * * *", "Invalid expression: seconds field: not a number: 'a'"},
        {"+5 * * * * *", "Invalid expression: seconds field: not a number: '+5'"},
        {"* * * L * *", "Invalid expression: day-of-month field: not a number: 'L'"},
        {"* * * * JANUARY *", "Invalid expression: month field: not a number or month name: 'JANUARY'"},
        {"* * * * MON *", "Invalid expression: month field: not a number or month name: 'MON'"},
        {"* * * * * MOM", "Invalid expression: day-of-week field: not a number or day name: 'MOM'"},
        {"* * * * * 6#3", "Invalid expression: day-of-week field: not a number or day name: '6#3'"},
        // Malformed lists, ranges and steps.
        {"1,,2 * * * * *", "Invalid expression: seconds field: empty list item: '1,,2'"},
        {"1, * * * * *", "Invalid expression: seconds field: empty list item: '1,'"},
        {"5-3 * * * * *", "Invalid expression: seconds field: range start after end: '5-3'"},
        {"* * * * * SAT-SUN", "Invalid expression: day-of-week field: range start after end: 'SAT-SUN'"},
        {"-5 * * * * *", "Invalid expression: seconds field: missing value: '-5'"},
        {"5- * * * * *", "Invalid expression: seconds field: missing value: '5-'"},
        {"1-2-3 * * * * *", "Invalid expression: seconds field: not a number: '2-3'"},
        {"*/0 * * * * *", "Invalid expression: seconds field: step must be at least 1: '*/0'"},
        {"*/x * * * * *", "Invalid expression: seconds field: step is not a number: '*/x'"},
        {"*/ * * * * *", "Invalid expression: seconds field: step is not a number: '*/'"},
        {"1/2/3 * * * * *", "Invalid expression: seconds field: step is not a number: '1/2/3'"},
        {"/5 * * * * *", "Invalid expression: seconds field: missing value: '/5'"},
        // "?" stands alone, and only in the two day fields.
        {"? * * * * *", "Invalid expression: seconds field: '?' must stand alone in day-of-month or day-of-week: '?'"},
        {"* * * 1,? * *",
         "Invalid expression: day-of-month field: '?' must stand alone in day-of-month or day-of-week: '?'"},
        {"* * * * * ?/2",
         "Invalid expression: day-of-week field: '?' must stand alone in day-of-month or day-of-week: '?/2'"},
    };
    for (const Case& c : cases) {
        auto parsed = CronExpression::parse(c.expression);
        // A successful parse stops the test here, before error() is read from a value.
        ASSERT_FALSE(parsed.has_value()) << c.expression;
        // as<> yields null when the error holds another kind, and the next assertion turns that
        // into a failure instead of a dereference.
        const auto* error = parsed.error().as<err::InvalidArguments>();
        ASSERT_NE(error, nullptr) << c.expression;
        // Texts are compared whole, so any change of wording in the parser must be copied into
        // this table.
        EXPECT_EQ(error->text, c.message) << c.expression;
    }
}

}  // namespace
}  // namespace vyk::cron
