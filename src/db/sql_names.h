// Identifiers in the SQL the program composes: a name quoted for MySQL (back
// quotes) or for the plain SQL of other databases (double quotes where the
// name is no regular identifier), and the names the user wrote for a table
// or a key, read part by part whether already quoted or not. Every place
// that puts a name into a statement goes through here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// `name`, every back quote inside doubled.
void appendMysqlName(std::string *out, const char *name, size_t len);
// The name bare when it is a regular identifier (an ASCII letter, then ASCII
// letters, digits, "_", "$" and "#"), else "name" with every double quote
// doubled. An empty name writes nothing.
void appendPlainName(std::string *out, const char *name, size_t len);
bool isRegularName(const char *name, size_t len);

// One quoted identifier at the start of s (between back quotes or between
// double quotes, the quote doubled inside): its name into *name and the
// bytes it takes, or 0 when s does not begin with a closed one.
size_t readQuotedName(const char *s, size_t len, std::string *name);

// A name as the user wrote it (table=, split=, splitkey=): parts separated by
// ".", each one bare or quoted. When the text is no such list, it is one
// name as a whole.
struct NamePart {
  std::string name;
  bool quoted;  // the user quoted it
};
std::vector<NamePart> splitUserName(const char *s, size_t len);
// Every part in back quotes: `db`.`t`, whether the user quoted them or not.
void appendMysqlUserName(std::string *out, const char *s, size_t len);
std::string mysqlUserName(const char *s);
// Parts the user quoted keep their double quotes (so their letter case), bare
// ones follow appendPlainName.
void appendPlainUserName(std::string *out, const char *s, size_t len);

// Whether c is the first byte of a two-byte character of csname whose second
// byte may be an ASCII one ("\\", "`", letters): GBK (and GB18030), Big5,
// Shift-JIS. Always false for every other set.
bool isLeadByte(const char *csname, unsigned char c);

// Whether name, in the character set csname, holds a back quote as the
// second byte of a two-byte character (GBK, Big5, Shift-JIS): no quoting is
// then safe, as a reader in that set and one in another set end the
// identifier at different places.
bool backQuoteHidesInCharacter(const char *name, size_t len, const char *csname);
