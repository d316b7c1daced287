// What the launcher says in the log, in a message box or on a terminal: its own words kept apart
// from the values it quotes (a site's reply, a path, a launch-URL value), until the message is
// written. Where any text may be a secret, only the values are then hidden and the words and
// numbers still say what happened.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

struct MessagePiece {
    std::string text;
    // A value quoted from outside rather than the launcher's own words.
    bool isValue = false;
};

struct Message {
    Message() = default;
    // A constant of the launcher's own: a string literal or a constant array.
    template <size_t N>
    Message(const char (&words)[N]);

    // Never an empty piece; no two pieces of words in a row.
    std::vector<MessagePiece> pieces;
};

// `format` as printf writes it: the value of every text conversion (%s) is a value, everything
// else (the format's words, numbers, characters) the launcher's own words.
Message formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
Message vformatMessage(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// A constant text of the launcher's own, such as a line of a table; never a text made at run time.
Message ownWords(const char* constant);
// A value quoted from outside, alone.
Message quotedValue(std::string value);

// `first` followed by `second`: each keeps its pieces.
Message& operator+=(Message& first, const Message& second);
Message operator+(Message first, const Message& second);

bool messageIsEmpty(const Message& message);

// The message as it reads, every value in the clear.
std::string messageText(const Message& message);

template <size_t N>
Message::Message(const char (&words)[N]) : Message(ownWords(words))
{
}
