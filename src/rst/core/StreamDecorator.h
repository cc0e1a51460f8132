// Decorators: storages that wrap another storage or stream and are used in its place.
//
// A decorator never owns what it decorates: destroying or closing it leaves the decorated object open and
// alive, and whoever built a stack destroys its pieces outermost first. StreamDecorator<T> forwards every
// operation to the decorated object; the decorators derive from it and change only what they must.
// Over an input, close() drops the link and closed() is true once the link is null (every operation then
// answers as an exhausted storage); over an output, closed() forwards and close() does nothing.
#pragma once

#include "core/InputStorage.h"
#include "core/OutputStorage.h"

// The decorated object; not owned.
template <class T>
class Linkage {
public:
    explicit Linkage(T* link = nullptr) : link_(link) {}
    T* link() const { return link_; }

protected:
    T* link_;
};

template <class T>
class StreamDecorator;

template <>
class StreamDecorator<InputStream> : public InputStream, public Linkage<InputStream> {
public:
    explicit StreamDecorator(InputStream* link) : Linkage<InputStream>(link) {}
    bool closed() override { return link_ == nullptr; }
    void close() override { link_ = nullptr; }
    int get() override { return link_ ? link_->get() : -1; }
    int read(unsigned char* buf, int n) override { return link_ ? link_->read(buf, n) : 0; }
    int skip(int n) override { return link_ ? link_->skip(n) : 0; }
};

template <>
class StreamDecorator<InputStorage> : public InputStorage, public Linkage<InputStorage> {
public:
    explicit StreamDecorator(InputStorage* link) : Linkage<InputStorage>(link) {}
    bool closed() override { return link_ == nullptr; }
    void close() override { link_ = nullptr; }
    int get() override { return link_ ? link_->get() : -1; }
    int read(unsigned char* buf, int n) override { return link_ ? link_->read(buf, n) : 0; }
    int skip(int n) override { return link_ ? link_->skip(n) : 0; }
    int tell() override { return link_ ? link_->tell() : 0; }
    int move(int delta) override { return link_ ? link_->move(delta) : 0; }
    int size() override { return link_ ? link_->size() : 0; }
    bool rewind() override { return link_ && link_->rewind(); }
    bool to_end() override { return link_ && link_->to_end(); }
    int seek(int pos) override { return link_ ? link_->seek(pos) : 0; }
    int seek_end(int delta) override { return link_ ? link_->seek_end(delta) : 0; }
    bool eof() override { return link_ ? link_->eof() : true; }
    bool unget() override { return link_ && link_->unget(); }
};

template <>
class StreamDecorator<OutputStorage> : public OutputStorage, public Linkage<OutputStorage> {
public:
    explicit StreamDecorator(OutputStorage* link) : Linkage<OutputStorage>(link) {}
    bool closed() override { return link_ ? link_->closed() : true; }
    void close() override {}
    int put(int byte) override { return link_ ? link_->put(byte) : -1; }
    int write(const unsigned char* buf, int n) override { return link_ ? link_->write(buf, n) : 0; }
    int skip(int n) override { return link_ ? link_->skip(n) : 0; }
    int tell() override { return link_ ? link_->tell() : 0; }
    int size() override { return link_ ? link_->size() : 0; }
    bool rewind() override { return link_ && link_->rewind(); }
    bool to_end() override { return link_ && link_->to_end(); }
    int move(int delta) override { return link_ ? link_->move(delta) : 0; }
    int seek(int pos) override { return link_ ? link_->seek(pos) : 0; }
    int seek_end(int delta) override { return link_ ? link_->seek_end(delta) : 0; }
    InputStorage* create_input_storage() override { return link_ ? link_->create_input_storage() : nullptr; }
    bool unput() override { return link_ && link_->unput(); }
};
