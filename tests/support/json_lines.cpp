/*
 * Turns printed lines into Qt JSON objects and their members into plain text or numbers.
 */
#include "json_lines.h"

#include <QtCore/QJsonDocument>
#include <cmath>
#include <sstream>

namespace testsupport {

QJsonObject JsonObject(const std::string& line) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(
      QByteArray(line.data(), int(line.size())), &error);
  return error.error == QJsonParseError::NoError && doc.isObject()
             ? doc.object()
             : QJsonObject();
}

std::vector<QJsonObject> JsonObjects(const std::string& text) {
  std::vector<QJsonObject> objects;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Plain messages are dropped before parsing; so is a line with a blank before its brace.
    if (line.empty() || line[0] != '{') continue;
    const QJsonObject o = JsonObject(line);
    // Also drops a literal {}, which looks the same as a failed parse.
    if (!o.isEmpty()) objects.push_back(o);
  }
  return objects;
}

std::string JsonText(const QJsonValue& value) {
  if (value.isString()) return value.toString().toStdString();
  // QString::number keeps six significant digits: 1234567 becomes "1.23457e+06".
  if (value.isDouble()) return QString::number(value.toDouble()).toStdString();
  return "";
}

// NaN holds the place of a non-number, so indexes still match; a value that is no array gives an
// empty vector.
std::vector<double> JsonNumbers(const QJsonValue& value) {
  std::vector<double> numbers;
  for (const QJsonValue& item : value.toArray())
    numbers.push_back(item.isDouble() ? item.toDouble() : NAN);
  return numbers;
}

}  // namespace testsupport
