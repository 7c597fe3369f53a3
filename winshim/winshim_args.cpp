// SPDX-License-Identifier: Zlib
// The command line as Windows gives it to a program: the wide command line, CommandLineToArgvW's
// split of it, and UTF-8 from wide characters.
//
// The layer's main records the program's arguments. Their bytes are taken as UTF-8; a byte that
// does not belong to a UTF-8 sequence becomes the lone surrogate U+DC80 + byte, which
// WideCharToMultiByte turns back into that byte, so that every file name comes back as it was.
// The command line quotes each argument as CommandLineToArgvW undoes, so that splitting it gives
// the arguments exactly.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "winshim_internal.h"

namespace {

std::vector<std::string> g_arguments;
std::wstring g_commandLine;

const wchar_t kEscapedByte = 0xDC00;

// The code points of UTF-8 bytes, bytes that are not UTF-8 escaped.
std::wstring DecodeUtf8(const std::string& bytes) {
  std::wstring text;
  for (size_t i = 0; i < bytes.size();) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t length = lead < 0x80                   ? 1
                    : lead >= 0xC2 && lead < 0xE0 ? 2
                    : lead >= 0xE0 && lead < 0xF0 ? 3
                    : lead >= 0xF0 && lead < 0xF5 ? 4
                                                  : 0;
    uint32_t point = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
    bool valid = length > 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      point = point << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8 either.
    valid = valid && !(length == 3 && point < 0x800) && !(length == 4 && point < 0x10000) &&
            !(point >= 0xD800 && point < 0xE000) && point <= 0x10FFFF;
    if (valid) {
      text += static_cast<wchar_t>(point);
      i += length;
    } else {
      text += static_cast<wchar_t>(kEscapedByte + lead);
      ++i;
    }
  }
  return text;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Appends an argument as the rules of CommandLineToArgvW read it back: quoted when it is empty or
// holds a blank or a quote, a quote escaped with a backslash, and the backslashes before a quote
// (or before the closing one) doubled.
void AppendQuoted(std::wstring* line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += argument;
    return;
  }
  *line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line->append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  line->append(2 * backslashes, L'\\');
  *line += L'"';
}

}  // namespace

void ShimSetCommandLine(int count, char** arguments) {
  g_arguments.assign(arguments, arguments + count);
  g_commandLine.clear();
  for (int i = 0; i < count; ++i) {
    std::wstring argument = DecodeUtf8(g_arguments[static_cast<size_t>(i)]);
    if (i > 0) g_commandLine += L' ';
    // The program's name is quoted only as a whole: it takes no escapes.
    if (i == 0 && argument.find_first_of(L" \t") != std::wstring::npos) {
      g_commandLine += L'"' + argument + L'"';
    } else if (i == 0) {
      g_commandLine += argument;
    } else {
      AppendQuoted(&g_commandLine, argument);
    }
  }
}

std::string ShimGetCommandTail() {
  std::string tail;
  for (size_t i = 1; i < g_arguments.size(); ++i) {
    std::wstring quoted;
    AppendQuoted(&quoted, DecodeUtf8(g_arguments[i]));
    int length = WideCharToMultiByte(CP_UTF8, 0, quoted.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, quoted.c_str(), -1, &bytes[0], length, nullptr, nullptr);
    bytes.resize(bytes.size() - 1);
    if (i > 1) tail += ' ';
    tail += bytes;
  }
  return tail;
}

std::string ShimGetProgramName() {
  if (g_arguments.empty() || g_arguments[0].empty()) return "program";
  size_t slash = g_arguments[0].rfind('/');
  return slash == std::string::npos ? g_arguments[0] : g_arguments[0].substr(slash + 1);
}

LPWSTR WINAPI GetCommandLineW(void) { return &g_commandLine[0]; }

namespace {

// Splits a command line by Windows' rules.
std::vector<std::wstring> SplitCommandLine(LPCWSTR line) {
  std::vector<std::wstring> arguments;
  const wchar_t* c = line;
  // The program's name: up to the next quote when it starts with one, else up to a blank.
  std::wstring name;
  if (*c == L'"') {
    for (++c; *c && *c != L'"'; ++c) name += *c;
    if (*c) ++c;
  } else {
    for (; *c && !IsBlank(*c); ++c) name += *c;
  }
  arguments.push_back(name);
  for (;;) {
    while (IsBlank(*c)) ++c;
    if (!*c) break;
    std::wstring argument;
    bool quoted = false;
    for (; *c && (quoted || !IsBlank(*c));) {
      size_t backslashes = 0;
      while (*c == L'\\') ++backslashes, ++c;
      if (*c == L'"') {
        argument.append(backslashes / 2, L'\\');
        if (backslashes % 2) {
          argument += L'"';
        } else if (quoted && c[1] == L'"') {
          argument += L'"';  // "" inside quotes: a quote
          ++c;
        } else {
          quoted = !quoted;
        }
        ++c;
      } else {
        argument.append(backslashes, L'\\');
        if (*c && (quoted || !IsBlank(*c))) argument += *c++;
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace

LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR line, int* count) {
  std::vector<std::wstring> arguments;
  if (line != nullptr && g_commandLine == line) {
    // The layer's own command line gives the arguments the program was started with, exactly: a
    // program's path here may hold a quote, which no Windows file name does, so Windows' rules
    // have no way of quoting it.
    for (const std::string& argument : g_arguments) arguments.push_back(DecodeUtf8(argument));
  } else {
    arguments = SplitCommandLine(line);
  }
  // One block, released with LocalFree: the pointers, then the strings.
  size_t bytes = (arguments.size() + 1) * sizeof(LPWSTR);
  for (const std::wstring& argument : arguments) bytes += (argument.size() + 1) * sizeof(wchar_t);
  LPWSTR* block = static_cast<LPWSTR*>(malloc(bytes));
  if (block == nullptr) return nullptr;
  wchar_t* text = reinterpret_cast<wchar_t*>(block + arguments.size() + 1);
  for (size_t i = 0; i < arguments.size(); ++i) {
    block[i] = text;
    memcpy(text, arguments[i].c_str(), (arguments[i].size() + 1) * sizeof(wchar_t));
    text += arguments[i].size() + 1;
  }
  block[arguments.size()] = nullptr;
  *count = static_cast<int>(arguments.size());
  return block;
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
  free(memory);
  return nullptr;
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWCH wide, int wideLength, LPSTR bytes,
                               int byteLength, LPCCH, LPBOOL) {
  if (codePage != CP_UTF8 || wide == nullptr) {
    ShimSetError(ERROR_INVALID_PARAMETER, nullptr);
    return 0;
  }
  size_t length = wideLength < 0 ? wcslen(wide) + 1 : static_cast<size_t>(wideLength);
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    uint32_t point = static_cast<uint32_t>(wide[i]);
    if (point >= kEscapedByte + 0x80 && point <= kEscapedByte + 0xFF) {
      out += static_cast<char>(point - kEscapedByte);
    } else if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | point >> 6);
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xE0 | point >> 12);
      out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | point >> 18);
      out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  if (byteLength == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(byteLength)) {
    ShimSetError(ERROR_INSUFFICIENT_BUFFER, nullptr);
    return 0;
  }
  memcpy(bytes, out.data(), out.size());
  return static_cast<int>(out.size());
}
