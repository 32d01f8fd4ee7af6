// What a session does at each command.

#include "base/nvversion.h"
#include "base/printable.h"
#include "base/tokenexception.h"
#include "protocol/reply.h"
#include "server/serversession.h"
#include "server/tokenserver.h"

#include <array>
#include <boost/asio/write.hpp>
#include <charconv>
#include <utility>

namespace norvane {

/// A row of the command table.
struct ServerSession::Command {
    static constexpr int any = -1;

    std::string_view word;
    int nbArguments;
    void (ServerSession::*action)(const Request&);

    [[gnu::always_inline]] bool fits(const Request& request) const {
        return word == request.getCommand() &&
               (nbArguments == any || nbArguments == request.nbArguments);
    }

    /// All rows, as a value that the compiler knows.
    static constexpr auto getTable() {
        return std::array<Command, Counters::nbCommands - 1>{{
            {protocol::bye, any, &ServerSession::bye},
            {protocol::version, any, &ServerSession::version},
            {protocol::nbTokens, any, &ServerSession::nbTokens},
            {protocol::nbFreeTokens, any, &ServerSession::nbFreeTokens},
            {protocol::takeToken, 0, &ServerSession::takeToken},
            {protocol::releaseToken, 1, &ServerSession::releaseToken},
            {protocol::refreshToken, 1, &ServerSession::refreshToken},
            {protocol::getTimeout, any, &ServerSession::getTimeout},
            {protocol::ping, any, &ServerSession::ping},
            {protocol::help, any, &ServerSession::help},
            {protocol::forward, any, &ServerSession::forward},
            {protocol::labelToken, 2, &ServerSession::labelToken},
            {protocol::waitToken, any, &ServerSession::waitToken},
            {protocol::nbWaiting, any, &ServerSession::nbWaiting},
        }};
    }

    /// Whether a session of the server knows the word.
    bool isKnown(const TokenServer& server) const {
        if (word == protocol::forward)
            return server.getPeers() != nullptr;
        if (word == protocol::labelToken)
            return server.takesLabels();
        const bool isOfLine = word == protocol::waitToken || word == protocol::nbWaiting;
        return !isOfLine || server.getQueue() != nullptr;
    }

    /// The row of the request's word, whatever its arguments are; the number of rows if there is
    /// none.
    static std::size_t findWord(const Request& request) {
        static constexpr auto table = getTable();
        std::size_t row = 0;
        while (row < table.size() && table[row].word != request.getCommand())
            ++row;
        return row;
    }

    /// The first row that fits; the number of rows if none does. Neither a loop nor a call, so that
    /// the word is compared with constants.
    template <std::size_t... rows>
    static std::size_t find(const Request& request, std::index_sequence<rows...>) {
        static constexpr auto table = getTable();
        std::size_t found = sizeof...(rows);
        (void)((table[rows].fits(request) && (found = rows, true)) || ...);
        return found;
    }
};

std::vector<std::string_view> ServerSession::getCommandWords(const TokenServer& server) {
    std::vector<std::string_view> words;
    for (const auto& row : Command::getTable())
        words.push_back(row.isKnown(server) ? row.word : std::string_view());
    return words;
}

void ServerSession::processCommand(const Request& request) {
    static constexpr auto commands = Command::getTable();
    const std::size_t row = Command::find(request, std::make_index_sequence<commands.size()>());
    ++server->getCounters()
          .requestsByCommand[row < commands.size() ? row : Command::findWord(request)];
    if (place != 0 && (row == commands.size() || commands[row].word != protocol::waitToken))
        leaveLine();
    if (row == commands.size())
        return endIfHttp(request) ? void() : sendIncorrect();
    try {
        (this->*commands[row].action)(request);
    } catch (const TokenException& refusal) {
        sendError(refusal.getExplanation());
    }
}

bool ServerSession::endIfHttp(const Request& request) {
    if (!reader.isFirst() || !server->refusesHttp() || !isHttp(request))
        return false;
    server->countHttp(client);
    // What follows in the browser's request is the words of whoever wrote the page.
    close();
    return true;
}

void ServerSession::sendReply(std::string_view status,
                              std::initializer_list<std::string_view> items) {
    send(buildReply(status, items));
}

void ServerSession::send(std::string_view bytes) {
    if (!tls) {
        boost::asio::write(socket, boost::asio::buffer(bytes));
        return;
    }
    boost::system::error_code error;
    tls->write(bytes, error);
    if (error)
        throw boost::system::system_error(error);
}

bool ServerSession::trySend(std::string_view bytes) {
    try {
        send(bytes);
        return true;
    } catch (const boost::system::system_error&) {
        return false;
    }
}

void ServerSession::sendOk(std::string_view text) { sendReply(protocol::ok, {text}); }

void ServerSession::sendError(std::string_view text) { sendReply(protocol::error, {text}); }

void ServerSession::sendIncorrect() { sendError("Incorrect command"); }

void ServerSession::sendNumber(unsigned number) {
    std::array<char, 10> digits{}; // 4294967295
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    sendOk({digits.data(), static_cast<std::size_t>(end - digits.data())});
}

void ServerSession::bye(const Request&) { close(); }

void ServerSession::version(const Request&) {
    sendNumber(static_cast<unsigned>(NVVersion::getVersionCode()));
}

void ServerSession::nbTokens(const Request&) { sendNumber(server->getNbTokens()); }

void ServerSession::nbFreeTokens(const Request&) {
    sendNumber(static_cast<unsigned>(server->getNbFreeTokens()));
}

void ServerSession::takeToken(const Request&) {
    if (!server->keepsLeases())
        return sendNumber(server->takeToken(client));
    server->takeToken(client, [self = shared_from_this()](TokenId id, const std::string& refusal) {
        self->finishTake(id, refusal);
    });
    startWaiting();
}

void ServerSession::finishTake(TokenId id, const std::string& refusal) {
    waits = false;
    if (closed) { // amid the take, and nobody knows of the token
        if (refusal.empty())
            server->releaseToken(id, client);
        return;
    }
    if (isAskedElsewhere(refusal))
        return ask(protocol::takeToken);
    refusal.empty() ? sendNumber(id) : sendError(refusal);
    startRead();
}

void ServerSession::releaseToken(const Request& request) {
    static constexpr std::string_view released = "Token released";
    server->releaseToken(request.id, client);
    if (peers)
        return confirmReply(request, buildReply(protocol::ok, {released}));
    sendOk(released);
}

void ServerSession::refreshToken(const Request& request) {
    try {
        server->refreshToken(request.id, client);
    } catch (const TokenException& refusal) {
        return refuseHolder(request, refusal);
    }
    sendOk("Token refreshed");
}

void ServerSession::labelToken(const Request& request) {
    if (!server->takesLabels())
        return sendIncorrect();
    if (request.text.size() > protocol::labelSize || !isPrintable(request.text))
        return sendError("The provided label is incorrect.");
    try {
        server->labelToken(request.id, request.text, client);
    } catch (const TokenException& refusal) {
        return refuseHolder(request, refusal);
    }
    sendOk("Token labelled");
}

void ServerSession::refuseHolder(const Request& request, const TokenException& refusal) {
    const std::string& explanation = refusal.getExplanation();
    if (!peers)
        return sendError(explanation);
    confirmReply(request, buildReply(protocol::error, {explanation}));
}

void ServerSession::getTimeout(const Request&) {
    sendNumber(static_cast<unsigned>(tokenTimeout.total_seconds()));
}

void ServerSession::ping(const Request&) { sendOk("PONG"); }

void ServerSession::help(const Request&) {
    // The order is part of the protocol, and not the table's.
    sendReply(protocol::ok, {protocol::bye, protocol::version, protocol::nbFreeTokens,
                             protocol::nbTokens, protocol::takeToken, protocol::releaseToken,
                             protocol::refreshToken, protocol::getTimeout, protocol::ping});
}

} // namespace norvane
