#pragma once
// Two connected streams copied into each other, both ways, until either side ends or fails; then both
// close. Runs on the I/O thread of the streams' context and lives as long as a copy is under way.
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

namespace vt::test {

template <class Left, class Right> class Splice : public std::enable_shared_from_this<Splice<Left, Right>> {
  public:
    Splice(Left left, Right right) : left_(std::move(left)), right_(std::move(right)) {}

    // For what comes before the copy (a handshake, a connect, a request head).
    Left& left() { return left_; }
    Right& right() { return right_; }

    void start() {
        copy(left_, right_, leftToRight_);
        copy(right_, left_, rightToLeft_);
    }

    void close() {
        boost::system::error_code ignored;
        left_.lowest_layer().close(ignored);
        right_.lowest_layer().close(ignored);
    }

  private:
    using Buffer = std::array<char, 16384>;

    template <class From, class To> void copy(From& from, To& to, Buffer& buffer) {
        from.async_read_some(boost::asio::buffer(buffer), [self = this->shared_from_this(), &from, &to,
                                                           &buffer](boost::system::error_code ec,
                                                                    std::size_t n) {
            if (ec) return self->close();
            boost::asio::async_write(to, boost::asio::buffer(buffer.data(), n),
                                     [self, &from, &to, &buffer](boost::system::error_code ec, std::size_t) {
                                         if (ec) return self->close();
                                         self->copy(from, to, buffer);
                                     });
        });
    }

    Left left_;
    Right right_;
    Buffer leftToRight_;
    Buffer rightToLeft_;
};

} // namespace vt::test
