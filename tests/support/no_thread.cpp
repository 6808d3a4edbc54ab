// Link-time stand-in for pthread_create that always fails, as when the system has no
// threads to spare.
#include <cerrno>
#include <pthread.h>

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*start)(void*), void* arg)
{
    (void)thread;
    (void)attr;
    (void)start;
    (void)arg;
    return EAGAIN;
}
