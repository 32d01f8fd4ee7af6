#include "server/listener.h"

#include <unistd.h>

namespace norvane {

namespace {

void bind(Listener::Acceptor& acceptor, const Listener::Endpoint& endpoint) {
    acceptor.open(endpoint.protocol());
    acceptor.set_option(Listener::Acceptor::reuse_address(true));
    acceptor.bind(endpoint);
}

} // namespace

void Listener::probe(const Endpoint& endpoint) {
    Acceptor tried(ioService);
    bind(tried, endpoint);
}

void Listener::resume(const Endpoint& endpoint) {
    const int kept = manager.takeListener(endpoint);
    if (kept < 0)
        return open(endpoint);
    acceptor.reset(new Acceptor(ioService));
    acceptor->assign(endpoint.protocol(), kept);
}

void Listener::open(const Endpoint& endpoint) {
    boost::scoped_ptr<Acceptor> opened(new Acceptor(ioService));
    bind(*opened, endpoint);
    opened->listen(backlog);
    manager.keepListener(opened->native_handle(), endpoint.port());
    acceptor.swap(opened);
}

void Listener::refuse() {
    const auto port = acceptor->local_endpoint().port();
    manager.dropListener(acceptor->release(), port);
    acceptor.reset();
}

void Listener::close() {
    ::close(acceptor->release());
    acceptor.reset();
}

} // namespace norvane
