#include "expr/exprparser.h"

#include <initializer_list>
#include <vector>

#include "common/conscom.h"
#include "expr/functiontable.h"
#include "values/quotes.h"
#include "values/chars.h"

namespace qz {

// ---- containers ----

void TQzExpression::Add(const String& MText, bool MIsOperand, int32_t MArgsNeed, bool MReqBoolArg,
                        bool MAllowBoolArg, bool MRetBoolRes, int32_t MPriority, int32_t MFldnum) {
  Add(TQzOperand{MText, MIsOperand, MArgsNeed, MReqBoolArg, MAllowBoolArg, MRetBoolRes, MPriority,
                 MFldnum});
}

void TQzExpression::Add(const TQzOperand& MOperand) {
  if (MOperand.ReqBoolArg && !MOperand.AllowBoolArg)
    throw Exception(
        String(u"TQzExpression Add  - cannot set AllowBoolArg to false when ReqBoolArg is true"));
  FExpression.push_back(MOperand);
  FCount = static_cast<int>(FExpression.size());
}

TQzOperand TQzExpression::GetOperand(int index) const {
  if (index < 0 || index >= FCount)
    throw Exception(String(u"TQzExpression GetOperand ") + IntToStr(index) +
                    u" - invalid index of operand");
  return FExpression[index];
}

void TQzOperationStack::Push(const TQzOperand& MOperand) {
  FExpression.push_back(MOperand);
  FCount = static_cast<int>(FExpression.size());
}

TQzOperand TQzOperationStack::Pop() {
  TQzOperand top = GetOperation(FCount - 1);
  FExpression.pop_back();
  FCount = static_cast<int>(FExpression.size());
  return top;
}

TQzOperand TQzOperationStack::GetOperation(int index) const {
  if (index < 0 || index >= FCount)
    throw Exception(String(u"TQzOperationStack GetOperation ") + IntToStr(index) +
                    u" - invalid index of operation");
  return FExpression[index];
}

// ---- operand tokenizer ----

namespace {

bool OneOf(StringView s, std::initializer_list<StringView> set) {
  for (StringView x : set)
    if (s == x) return true;
  return false;
}

// `t` without its leading blanks and control characters, as Trim drops them.
StringView SkipBlanks(StringView t) {
  while (!t.empty() && t[0] <= u' ') t.remove_prefix(1);
  return t;
}

bool IdentStart(char16_t c) { return Letter(c) || c == u'_' || c > u'\u00BF'; }
bool IdentChar(char16_t c) { return IdentStart(c) || Digit(c); }

// {YYYY-MM-DD} at the start of `t`.
bool StartsWithDate(StringView t) {
  if (t.size() < 12 || t[0] != u'{' || t[11] != u'}' || t[5] != u'-' || t[8] != u'-') return false;
  for (size_t i : {1, 2, 3, 4, 6, 7, 9, 10})
    if (!Digit(t[i])) return false;
  return true;
}

// Length of the number that starts `t` (digits, one decimal point, an exponent with an optional
// sign), 0 when `t` does not start with a number. A number must end in a digit.
size_t NumberLength(StringView t) {
  const char16_t first = t[0];
  if (first != u'.' && first != u'+' && first != u'-' && !Digit(first)) return 0;
  bool isDecSp = false, isExp = false, isExpDigit = false, isExpSign = false;
  for (size_t i = 1; i < t.size(); ++i) {
    const char16_t cp = t[i - 1], c = t[i];
    bool accept = false;
    if (!isExp) {
      // The character after a leading sign or point is judged like one after a digit.
      const bool afterDigit = Digit(cp) || i == 1;
      if (afterDigit && !isDecSp && (Digit(c) || c == u'.' || c == u'E' || c == u'e')) {
        accept = true;
      } else if (afterDigit && isDecSp && (Digit(c) || c == u'E' || c == u'e')) {
        accept = true;
      } else if (cp == u'.' && !isDecSp && Digit(c)) {
        isDecSp = true;
        accept = true;
      } else if ((cp == u'E' || cp == u'e') && (Digit(c) || c == u'+' || c == u'-')) {
        isExp = true;
        accept = true;
      }
    } else if (Digit(cp) && Digit(c)) {
      isExpDigit = true;
      accept = true;
    } else if (!isExpDigit && !isExpSign && (cp == u'+' || cp == u'-') && Digit(c)) {
      isExpSign = true;
      accept = true;
    }
    if (!accept) return Digit(cp) ? i : 0;
  }
  return Digit(t.back()) ? t.size() : 0;
}

// Length of the quoted string that starts `t`, quotes included; 0 without a closing quote.
size_t QuotedLength(StringView t) {
  if (t.size() < 2 || !LeftQuote(t[0])) return 0;
  for (size_t i = 1; i < t.size(); ++i)
    if (RightQuote(t[0], t[i])) return i + 1;
  return 0;
}

// Index of the ')' that closes the '(' at `open`, skipping quoted text; npos when the text ends
// first.
size_t ClosingBracket(StringView t, size_t open) {
  int depth = 1;
  bool inQuote = false;
  char16_t quote = 0;
  for (size_t i = open + 1; i < t.size(); ++i) {
    const char16_t c = t[i];
    if (inQuote) {
      if (RightQuote(quote, c)) inQuote = false;
    } else if (LeftQuote(c)) {
      inQuote = true;
      quote = c;
    } else if (c == u'(') {
      ++depth;
    } else if (c == u')' && --depth == 0) {
      return i;
    }
  }
  return StringView::npos;
}

struct Token {
  int32_t code = tkUnknown;
  String text;
  size_t length = 0;  // characters of the input the token takes; the tail starts here
};

// Identifier, function call, data set field or assignment target at the start of `t` (whose first
// character is an identifier start). False when none of them matches.
bool ReadNamedToken(StringView t, bool DotAsColon, Token& tok) {
  const size_t n = t.size();
  size_t brk = 1;
  while (brk < n && (IdentChar(t[brk]) || t[brk] == u' ')) ++brk;
  // A blank in front of the break means the name stopped before an operator: no token at all.
  if (!IdentChar(t[brk - 1])) return false;

  if (brk == n || (t[brk] != u'(' && t[brk] != u':' && t[brk] != u'.')) {
    tok = {tkIdentifier, String(t.substr(0, brk)), brk};
    return true;
  }
  if (t[brk] == u'(') {
    if (brk + 1 >= n) return false;
    const size_t close = ClosingBracket(t, brk);
    if (close == StringView::npos) return false;
    tok = {tkFunctionCall, String(t.substr(0, close + 1)), close + 1};
    return true;
  }

  const size_t delim = brk;
  size_t end = 0;  // end of a data set field token
  if (delim + 1 < n && IdentChar(t[delim + 1])) {
    end = delim + 2;
    while (end < n && (IdentChar(t[end]) || t[end] == u' ')) ++end;
  } else if (delim + 2 < n && t[delim + 1] == u'=') {
    tok = {tkIdentifier, String(t.substr(0, delim)), delim};  // x:=... splits before the ':'
    return true;
  } else if (delim + 1 < n && t[delim + 1] == u'(') {
    size_t digitsEnd = delim + 2;
    while (digitsEnd < n && Digit(t[digitsEnd])) ++digitsEnd;
    if (digitsEnd == delim + 2 || digitsEnd >= n || t[digitsEnd] != u')') return false;
    end = digitsEnd + 1;
  } else {
    return false;
  }
  tok = {t[delim] == u':' ? tkColonField : tkDotField, String(t.substr(0, end)), end};
  if (DotAsColon && tok.code == tkDotField) {
    tok.text[delim] = u':';
    tok.code = tkColonField;
  }
  return true;
}

Token ReadOperandToken(StringView t, bool DotAsColon) {
  Token tok;
  if (t.empty()) return tok;
  const char16_t first = t[0];
  if (StringView(u"):<>=*/%").find(first) != StringView::npos) return tok;  // operator signs
  if (StartsWithDate(t)) return {tkDate, String(t.substr(0, 12)), 12};
  // No word boundary is required: TRUEX reads as TRUE followed by X.
  if (UpperCase(t.substr(0, 4)) == u"TRUE") return {tkBoolean, u"TRUE", 4};
  if (UpperCase(t.substr(0, 5)) == u"FALSE") return {tkBoolean, u"FALSE", 5};
  if (size_t len = NumberLength(t)) return {tkNumber, String(t.substr(0, len)), len};
  if (size_t len = QuotedLength(t)) return {tkString, String(t.substr(0, len)), len};
  if (IdentStart(first) && ReadNamedToken(t, DotAsColon, tok)) return tok;
  if (first == u'(' || first == u'-' || first == u'+' || first == u'!') tok.code = tkExpression;
  return tok;
}

}  // namespace

int32_t GetNextExprField(String& ex, String& nextfield, String& tail, bool DotAsColon) {
  String text = Trim(ex);
  Token tok = ReadOperandToken(text, DotAsColon);
  String rest = text.substr(tok.length);
  ex = std::move(text);
  nextfield = std::move(tok.text);
  tail = std::move(rest);
  return tok.code;
}

// ---- operator tokenizer ----

namespace {

// The operator at the start of `t` into `op` (+ and - as "u+"/"u-" when `unary`); returns the
// characters it takes, 0 when no operator starts `t`.
size_t ReadOperator(StringView t, bool unary, String& op) {
  op.clear();
  if (t.size() >= 2 &&
      OneOf(t.substr(0, 2), {u":=", u"&&", u"||", u"<=", u"=>", u">=", u"<>", u"!="})) {
    op = t.substr(0, 2);
    return 2;
  }
  if (t.empty() || StringView(u"!%()*+-/<=>").find(t[0]) == StringView::npos) return 0;
  op = t.substr(0, 1);
  if (unary && (op == u"+" || op == u"-")) op.insert(op.begin(), u'u');
  return 1;
}

}  // namespace

bool GetNextExprOperation(String& ex, String& nextop, String& tail, bool Unary) {
  String text = Trim(ex);
  String op;
  const size_t consumed = ReadOperator(text, Unary, op);
  String rest = text.substr(consumed);
  ex = std::move(text);
  tail = std::move(rest);
  nextop = std::move(op);
  return consumed > 0;
}

// ---- ConvertExpression ----

namespace {

// Attributes of the operators, indexed by their number in QzMathIDs.
struct OperatorAttributes {
  int32_t ArgsNeed;
  bool ReqBoolArg, AllowBoolArg, RetBoolRes;
  int32_t Priority;
};
constexpr OperatorAttributes kOperatorAttributes[QzOperatorCount] = {
    {2, true, true, true, 3},     // &&
    {2, true, true, true, 3},     // ||
    {2, false, false, true, 5},   // <=
    {2, false, false, true, 5},   // =>
    {2, false, false, true, 5},   // >=
    {2, false, true, true, 4},    // <>
    {2, false, true, true, 4},    // !=
    {1, false, false, false, 8},  // u-
    {1, false, false, false, 8},  // u+
    {1, true, true, true, 8},     // !
    {2, false, false, false, 7},  // *
    {2, false, false, false, 7},  // /
    {2, false, false, false, 7},  // %
    {2, false, false, false, 6},  // +
    {2, false, false, false, 6},  // -
    {2, false, false, true, 5},   // >
    {2, false, false, true, 5},   // <
    {2, false, true, true, 4},    // =
    {2, false, true, false, 2},   // :=
};

TQzOperand OperatorToken(const String& op) {
  TQzOperand tok;
  tok.Text = op;
  if (op == u")") {
    tok.Priority = 1;
  } else if (op != u"(") {
    int32_t number = 0;
    IdentToInt(op, number, QzMathIDs);  // GetNextExprOperation yields only known symbols
    const OperatorAttributes& a = kOperatorAttributes[number];
    tok.ArgsNeed = a.ArgsNeed;
    tok.ReqBoolArg = a.ReqBoolArg;
    tok.AllowBoolArg = a.AllowBoolArg;
    tok.RetBoolRes = a.RetBoolRes;
    tok.Priority = a.Priority;
  }
  return tok;
}

bool IsPrefixOperator(StringView op) { return OneOf(op, {u"u+", u"u-", u"!"}); }

// Whether `op` may directly follow the operator `prev` with no operand between them. `prev` is a
// blank before the first operator has been read.
bool MayFollow(StringView prev, StringView op) {
  if (OneOf(prev, {u"*", u"/", u"%", u"+", u"-", u"<", u">", u"=", u"<=", u">=", u"=>", u"<>",
                   u"!=", u":="}))
    return OneOf(op, {u"(", u"u+", u"u-"});
  if (OneOf(prev, {u"&&", u"||", u"!"})) return OneOf(op, {u"!", u"("});
  if (OneOf(prev, {u"u+", u"u-"})) return op == u"(";
  if (prev == u"(") return OneOf(op, {u"u+", u"u-", u"!", u"("});
  if (prev == u")") return !OneOf(op, {u"u+", u"u-", u"!", u"("});
  return true;
}

// A character at which the remainder of an expression continues with an operator.
bool StartsOperator(char16_t c) {
  return StringView(u"!%&()*+-/:<=>|").find(c) != StringView::npos;
}

[[noreturn]] void Fail(const String& message) { throw EIllegalFunctionUse(message); }

// Phase 1: the tokens of `ex` in infix order, checked for their succession.
TQzExpression ReadInfix(String& ex, bool DotAsColon) {
  const String cannot = u"Cannot process an expression: ";
  TQzExpression direct;
  String nextfield, tail;
  String prevop = u" ", nextop = u" ";
  String s;  // the operand texts read so far, for the messages
  const char16_t* errpart = u" error at the beginning ";
  bool prevIsOperand = false, allowUnary = true;
  int nested = 0;

  int32_t code = GetNextExprField(ex, nextfield, tail, DotAsColon);
  if (code == tkUnknown) Fail(cannot + ex);
  bool isOperand = true;
  if (code == tkExpression) {
    if (!GetNextExprOperation(ex, nextop, tail, true) || !OneOf(nextop, {u"u+", u"u-", u"!", u"("}))
      Fail(cannot + ex);
    isOperand = false;
  }
  StringView rest = StringView(ex).substr(ex.size() - tail.size());

  for (;;) {
    if (isOperand) {
      if (prevIsOperand || nextop == u")") Fail(cannot + ex + errpart + s + u" operation expected");
      s += nextfield;
      direct.Add(nextfield, true, 0, false, false, false, 0, code);
      allowUnary = false;
    } else {
      const String& op = nextop;
      if ((prevIsOperand && (op == u"!" || op == u"(")) ||
          (!prevIsOperand && !MayFollow(prevop, op)))
        Fail(cannot + ex + errpart + s + u" \"" + op + u"\" not expected");
      const TQzOperand tok = OperatorToken(op);
      direct.Add(tok);
      allowUnary = tok.ArgsNeed == 2 || op == u"(";
      if (op == u"(") {
        ++nested;
      } else if (op == u")" && --nested < 0) {
        Fail(cannot + ex + u" - number of \")\" is more than number of \"(\" brackets");
      }
    }

    errpart = u" error after ";
    prevIsOperand = isOperand;
    if (rest.empty()) break;
    // The remainder is read in place rather than copied per token, as the tokenizers would; its
    // end needs no trimming, being the end of the trimmed expression.
    if (StartsOperator(rest[0])) {
      prevop = nextop;
      const size_t consumed = ReadOperator(rest, allowUnary, nextop);
      if (consumed == 0) Fail(cannot + ex + u" error after " + s);
      rest.remove_prefix(consumed);
      isOperand = false;
    } else {
      rest = SkipBlanks(rest);
      // Only "nothing recognisable" stops here. After a blank, a sign or bracket reads as "no
      // operand" (-13) and goes on as an empty operand, which the argument compiler refuses.
      Token tok = ReadOperandToken(rest, DotAsColon);
      if (tok.code == tkUnknown) Fail(cannot + ex + u" error after " + s);
      code = tok.code;
      nextfield = std::move(tok.text);
      rest.remove_prefix(tok.length);
      isOperand = true;
    }
  }

  if (nested > 0) Fail(cannot + ex + u" \")\" expected");
  if (!isOperand && nextop != u")") Fail(String(u"Unexpected end of expression: ") + ex);
  return direct;
}

// Phase 2: infix to postfix. Prefix operators wait on the stack; binary operators of equal
// priority group from left to right.
TQzExpression ToPostfix(const TQzExpression& direct) {
  TQzExpression postfix;
  TQzOperationStack ops;
  auto top = [&ops] { return ops.GetOperation(ops.Count() - 1); };
  for (int i = 0; i < direct.Count(); ++i) {
    const TQzOperand tok = direct.GetOperand(i);
    if (tok.IsOperand) {
      postfix.Add(tok);
    } else if (tok.Text == u"(" || IsPrefixOperator(tok.Text)) {
      ops.Push(tok);
    } else if (tok.Text == u")") {
      while (top().Text != u"(") postfix.Add(ops.Pop());
      ops.Pop();
    } else {
      while (ops.Count() > 0 && top().Text != u"(" && top().Priority >= tok.Priority)
        postfix.Add(ops.Pop());
      ops.Push(tok);
    }
  }
  while (ops.Count() > 0) postfix.Add(ops.Pop());
  return postfix;
}

// Phase 3: postfix to nested calls. Each operator takes its arguments from the stack of results
// last-first, so the right operand comes first. Read backwards, the postfix list is exactly that
// nesting in writing order (an operator, then its arguments as they are popped), so the text is
// written in one pass without a stack of partial texts.
String ToNestedCalls(const TQzExpression& postfix) {
  struct OpenCall {
    int32_t argsNeed;
    int32_t argsDone;
  };
  std::vector<OpenCall> open;
  String out;
  for (int i = postfix.Count() - 1; i >= 0; --i) {
    const TQzOperand tok = postfix.GetOperand(i);
    if (!open.empty() && open.back().argsDone > 0) out += u',';
    if (!tok.IsOperand) {
      int32_t number = 0;
      String name;
      IdentToInt(tok.Text, number, QzMathIDs);
      IntToIdent(number, name, QzSysIDs);
      out += name;
      out += u'(';
      open.push_back({tok.ArgsNeed, 0});
      continue;
    }
    out += tok.Text;
    // An argument is complete; close every call whose last argument this was.
    while (!open.empty() && ++open.back().argsDone == open.back().argsNeed) {
      out += u')';
      open.pop_back();
    }
  }
  return out;
}

}  // namespace

String ConvertExpression(String& ex, bool DotAsColon) {
  const TQzExpression postfix = ToPostfix(ReadInfix(ex, DotAsColon));
  const TQzOperand last = postfix.GetOperand(postfix.Count() - 1);
  if (last.IsOperand)
    Fail(String(u"Operation or function name missed in expression: ") + ex + u", operand: " +
         last.Text);
  return ToNestedCalls(postfix);
}

}  // namespace qz
