// The test driver's entry and main test flow: bring up the sensor, run the console on its
// own thread until it exits, then stop and release the sensor.
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "SensorHal.h"
#include "commands.h"
#include "console.h"
#include "console_output.h"
#include "program_texts.h"
#include "test_fbshot.h"
#include "xlog.h"

namespace {

pthread_t console_thread;

const char function_signature[] = "int main_singleshot(int, char**)";

const xlog_record sensor_missing_record = {
    "QuorvelTest", "[%s] pSensorHal is NULL (%s){#%d:%s}\r\n", XLOG_PRIO_ERROR};

const xlog_record console_failed_record = {
    "QuorvelTest", "[%s] console thread not created (%s){#%d:%s}\r\n", XLOG_PRIO_ERROR};

const useconds_t poll_interval_us = 100000;

// Opens each of stdin, stdout and stderr that is closed on /dev/null (stdin for reading),
// so that no file the process opens later, the camera libraries' own included, takes its
// number and receives the program's output. One that cannot be opened stays closed.
void open_closed_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        // The lowest free number is fd itself, as those below it are open by now.
        int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

}  // namespace

// Without a sensor HAL, logs an error and returns 0 before any sensor call. Without a console
// thread, which alone could end the wait, logs an error, stops and releases the sensor and
// returns 0; else returns 0 once the sensor is down and the console's last output written.
int main_singleshot(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    open_closed_standard_descriptors();
    // Blocked here first, so that every thread started from here inherits the block.
    // SIGUSR1 is the console's: one that comes before the console is ready waits for it.
    // SIGPIPE never ends the process: a write to a stdout whose reader has gone fails with
    // EPIPE instead, and the test ends as at the end of input, the sensor stopped.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    out_line(start_line);
    show_usage();
    out_flush();

    SensorHal* pSensorHal = SensorHal::createInstance();
    if (pSensorHal == nullptr) {
        __xlog_buf_printf(XLOG_BUF_MAIN, &sensor_missing_record, function_signature,
                          function_signature, __LINE__, __FILE__);
        return 0;
    }
    pSensorHal->prepare();
    pSensorHal->control(1, 0x1000, 0, 0, 0);
    pSensorHal->start();

    // From here on only the console thread writes to stdout.
    bool console_started = pthread_create(&console_thread, nullptr, command_loop_thread,
                                          nullptr) == 0;
    if (!console_started) {
        __xlog_buf_printf(XLOG_BUF_MAIN, &console_failed_record, function_signature,
                          function_signature, __LINE__, __FILE__);
    } else {
        while (cli_active == 1)
            usleep(poll_interval_us);
    }

    pSensorHal->stop();
    pSensorHal->release();
    // The sensor is down; a slow reader of stdout still gets the console's last output
    // before the process ends.
    if (console_started)
        console_wait_for_output();
    return 0;
}

int main(int argc, char** argv)
{
    main_singleshot(argc, argv);
    return 0;
}
