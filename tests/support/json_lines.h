// The JSON that the programs under test print, parsed with Qt's reader:
// a test judges members, never the spelling of a line.
#ifndef ZUMIK_TESTS_SUPPORT_JSON_LINES_H
#define ZUMIK_TESTS_SUPPORT_JSON_LINES_H

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <string>
#include <vector>

namespace testsupport {

// The object a line holds; an empty object when the line is no JSON object.
QJsonObject JsonObject(const std::string& line);

// Every line of the text that holds a JSON object, in order; other lines
// (plain messages) are left out.
std::vector<QJsonObject> JsonObjects(const std::string& text);

// A member as text: a string as it is, a number as written by Qt, anything
// else empty.
std::string JsonText(const QJsonValue& value);

// The numbers of an array member (null as NaN).
std::vector<double> JsonNumbers(const QJsonValue& value);

}  // namespace testsupport

#endif  // ZUMIK_TESTS_SUPPORT_JSON_LINES_H
