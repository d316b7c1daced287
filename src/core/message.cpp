/*
 * Builds messages as ordered pieces, each either the launcher's own words or a quoted value, and
 * turns them back into text. Every builder and both operators add pieces only through appendPiece,
 * so no empty piece is ever stored and neighbouring word pieces are merged, while each value stays
 * a piece of its own.
 */
#include "core/message.h"

#include <utility>

#include "core/valueformat.h"

namespace {

void appendPiece(Message& message, const MessagePiece& piece)
{
    if (piece.text.empty())
        return;
    // Words "a " then words "b" become one piece "a b", but value "x" then value "y" stay two
    // pieces, so each value can still be hidden alone.
    if (!piece.isValue && !message.pieces.empty() && !message.pieces.back().isValue)
        message.pieces.back().text += piece.text;
    else
        message.pieces.push_back(piece);
}

}  // namespace

Message formatMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Message message = vformatMessage(format, args);
    // vformatMessage has consumed `args`, so va_end must come before returning.
    va_end(args);
    return message;
}

Message vformatMessage(const char* format, va_list args)
{
    Message message;
    formatPieces(format, args, [&message](std::string text, bool isValue) {
        appendPiece(message, MessagePiece{std::move(text), isValue});
    });
    return message;
}

Message ownWords(const char* constant)
{
    Message message;
    // A null constant becomes an empty piece, which appendPiece drops, leaving an empty message.
    appendPiece(message, MessagePiece{constant != nullptr ? constant : "", false});
    return message;
}

Message quotedValue(std::string value)
{
    Message message;
    appendPiece(message, MessagePiece{std::move(value), true});
    return message;
}

Message& operator+=(Message& first, const Message& second)
{
    for (const MessagePiece& piece : second.pieces)
        appendPiece(first, piece);
    return first;
}

Message operator+(Message first, const Message& second)
{
    // `first` is a copy, so the caller's message is left unchanged.
    first += second;
    return first;
}

bool messageIsEmpty(const Message& message)
{
    // Empty pieces are never stored, so no pieces is the same as no text.
    return message.pieces.empty();
}

std::string messageText(const Message& message)
{
    std::string text;
    for (const MessagePiece& piece : message.pieces)
        text += piece.text;
    return text;
}
