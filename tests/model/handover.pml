/* The hand-over of stdout between the console and the SIGUSR1 handler (console_output.cpp),
 * with the stop flag and wake-up byte (console_signal.cpp), the console's waits (console.cpp,
 * line_reader.cpp) and the exit path (exit_command.cpp, test_fbshot.cpp), step by step for
 * SPIN. Each access to a shared word is a step of its own; what a thread computes on its own
 * data rides along with the step next to it. Threads: the console, main and a thread that a
 * camera library started; SIGUSR1 runs its handler on any of them between any two of its steps,
 * to completion, while that thread stands still. Sizes are scaled down (see docs/model.md).
 *
 * Switches, each a slip that the check must catch (spin -DSLIP_...):
 *   SLIP_CONSOLE_NOT_WAITING  hold_stdout goes on while a handler writes its line
 *   SLIP_HANDLER_NOT_CLAIMING out_signal_line writes its line without taking stdout first
 *   SLIP_FIRST_PIECE_NOT_HOLDING add_piece does not hold stdout for the first byte buffered
 *   SLIP_PROMPT_KEPT          write_buffer writes a held prompt after the line has come
 *   SLIP_NO_FUTEX_WAKE        out_signal_line does not wake the threads that wait for it
 *   SLIP_NO_FINAL_WAIT        main ends without out_finish
 *   SLIP_NO_WAKE_BYTE         sigusr1_handler does not write the wake-up byte
 *   SLIP_UNBOUNDED_POLL       fill's poll has no timeout when the wake-up pipe is missing
 *   SLIP_NO_CAS_RETRY         out_signal_line tries one strong compare-and-swap, no retry
 *   SLIP_TEXT_AFTER_EXCHANGE  out_signal_line stores its text after the exchange hands it over
 *   SLIP_NO_REPLY_RESET       add_piece keeps prompt_at when a reply follows the prompt
 *   SLIP_USED_ZERO            write_buffer sets used = 0 in place of used = prompt_at
 *   SLIP_STOP_LOAD_STORE      sigusr1_handler sets the stop flag by a load and a store
 *   SLIP_NO_END_OF_INPUT_EXIT command_loop_thread leaves cli_active at the end of input
 *   SLIP_END_OF_INPUT_UNLESS_STOP command_loop_thread clears cli_active at the end of input only
 *                             while the stop flag is down
 *   SLIP_LARGE_PIECE_DROPPED  add_piece leaves out any piece larger than the buffer once the line
 *                             has come, not only a prompt
 * A write that fails because the reader has gone (EPIPE, EIO, and ECONNRESET or ENOTCONN on a
 * stream socket: reader_gone) and a wait for room in a full non-blocking stdout that sees it
 * gone (note_polled) are one step: no bytes out, stdout_gone set; so is POLLERR whose pending
 * error says the reader has gone
 * (pending_error_says_gone). The wait for room that ends in room, or without it and without
 * the reader gone (wait_for_room sleeping out its time), is left out: it changes no shared
 * word, and the write that follows is the step.
 * The model's stdout is a pipe. Its waits always watch it: stdout_unwatched, which leaves
 * stdout out of the waits for input, is set only for a stdout that takes no writes or whose
 * signs say nothing of its reader (a pidfd, a socket with data to read), and the error of a
 * datagram that found no receiver, which note_polled clears, is no reader gone: both are left
 * out. Where poll(2) cannot wait, fill waits in select(2) (select_wait, out_selected) and
 * console_wait_for_stop sleeps 100 ms at a time: the same steps as the poll's (a wake-up pipe
 * that select cannot hold is left out of its wait, which then times out as NO_WAKE_PIPE's).
 * NO_WAKE_PIPE: the wake-up pipe could not be made (console_stop_fd is -1). fill's poll then
 * times out every 100 ms; a time-out that finds neither the stop nor stdout gone goes round to
 * the same wait, and is left out.
 */

/* The C++ this model mirrors, function by function, each with a fingerprint of its code as
 * the compiler reads it and of all it follows (docs/model.md says what); and each other
 * function that uses the hand-over's shared state or a mirrored function, left out with those
 * uses and its reason. model.fingerprints (fingerprints.py) fails when the code changes and
 * the fingerprint does not: bring the model in line with the code, then run
 * python3 tests/model/fingerprints.py --update. Lines: "mirrors FILE FUNCTION FINGERPRINT" (a
 * new one with 0, which --update replaces) and "leaves FILE FUNCTION (USES): reason", USES
 * as the check names them, one space apart.
 *   mirrors console_output.cpp write_all 734d8ef74669
 *   mirrors console_output.cpp futex_wait ac599cf21433
 *   mirrors console_output.cpp futex_wake_all 10559a8b9203
 *   mirrors console_output.cpp hold_stdout 4bb923387ac6
 *   mirrors console_output.cpp let_go_of_stdout e188782ea97a
 *   mirrors console_output.cpp write_buffer de217a6b6f94
 *   mirrors console_output.cpp add_piece faa7c95bee16
 *   mirrors console_output.cpp out_gone 713842f26c1d
 *   mirrors console_output.cpp out_watch 6eb1fce2d777
 *   mirrors console_output.cpp note_polled 550461c98b85
 *   mirrors console_output.cpp pending_error_says_gone cbf74c55d211
 *   mirrors console_output.cpp wait_for_room 27892b325209
 *   mirrors console_output.cpp out_selected be42b806f324
 *   mirrors console_output.cpp out_watched b0e1eaeb1c24
 *   mirrors console_output.cpp out_line 1f29d82135a6
 *   mirrors console_output.cpp out_format c3ea4f229e11
 *   mirrors console_output.cpp out_prompt eff5225841ad
 *   mirrors console_output.cpp out_flush 1a6e28c9e1b9
 *   mirrors console_output.cpp out_finish ad0776012510
 *   mirrors console_output.cpp out_signal_line 734aa1a96535
 *   mirrors console_signal.cpp sigusr1_handler 18e647871b92
 *   mirrors console_signal.cpp console_stop_requested 8cd2a63f7217
 *   mirrors console_signal.cpp console_stop_fd a56b1cfc1eac
 *   mirrors console_signal.cpp console_wait_for_stop 5568b722039d
 *   mirrors console_signal.cpp console_stop_retire 09abc44c1fb4
 *   mirrors console.cpp console_run e329ddfc3959
 *   mirrors console.cpp command_loop_thread cb94810bcc3c
 *   mirrors console.cpp console_wait_for_output d870e99ce747
 *   mirrors line_reader.cpp fill 3817e9d0b0f0
 *   mirrors line_reader.cpp read_line cf4890128243
 *   mirrors exit_command.cpp exit_command 3c80776c07df
 *   mirrors test_fbshot.cpp main_singleshot e05fa7730af5
 *   leaves capture_command.cpp capture_command (out_flush out_format out_line): a command;
 *     the model's console writes its replies as pieces of each size and flushes them
 *   leaves test_fbshot.cpp main (main_singleshot): the process's entry; the model's main
 *     thread begins in main_singleshot, and main only returns after it
 */

#ifndef BUF
#define BUF 3                  /* sizeof buffer */
#endif
#define NO_PROMPT BUF          /* no_prompt */
#define PROMPT 2               /* "Input Cmd#" */
#define SHORT 2                /* a line that fits, its line feed included */
#define LONG (BUF + 1)         /* a line longer than the buffer, its line feed included */
#define LINE 2                 /* the signal's line */
#define SIGNALS 2              /* SIGUSR1 sent at most this often */

/* hand_over's values */
#define STDOUT_FREE 0
#define STDOUT_HELD 1
#define STDOUT_HELD_LINE_LEFT 2
#define STDOUT_SIGNAL_WRITING 3

/* Threads */
#define CONSOLE 0
#define MAIN 1
#define LIBRARY 2

/* LineResult and FillResult, one set */
#define LINE_READ 0
#define LINE_END 1
#define LINE_STOPPED 2

/* ConsoleEnd */
#define CONSOLE_END_OF_INPUT 0
#define CONSOLE_EXITED 1
#define CONSOLE_STOPPED 2

/* The program's shared words. */
byte hand_over = STDOUT_FREE;
bit signal_line_given;
bit stdout_gone;
bit stop_flag;
byte line_size;                /* signal_line_size: 0 until the handler stores its text */
bit wake_byte;                 /* the wake-up pipe holds a byte (the console never drains it) */
bit cli_active = 1;
bit console_done;

/* The console's own output state. */
byte used;
byte prompt_at = NO_PROMPT;
bit buf_prompt[BUF];           /* the byte belongs to a prompt */
bit buf_last[BUF];             /* the byte ends its piece */

/* The world around: who runs a handler, who sleeps on the futex, the console's poll, stdin,
 * stdout's reader. */
bit in_handler[3];
bit futex_asleep[3];
bit console_alive = 1;
bit process_ended;
bit console_polling;
bit poll_interrupted;
bit typing = 1;                /* more input may come; 0: stdin stays silent from now on */
bit reader_leaves;             /* stdout's reader leaves at some moment (decided at the start) */
bit reader_left;
bit spurious_wake;             /* a futex wait may end once without a wake (decided at the start) */

/* Ghosts: what has reached stdout. */
bit piece_open;                /* a piece of the console's is partly out */
bit line_open;                 /* the signal's line is partly out */
byte line_starts;              /* times the line began to be written */
bit line_done;
bit line_handed;               /* a handler handed its line over */
bit line_kept;                 /* ... after main took stdout for good: left out on purpose */
bit final_hold;
byte owed;                     /* bytes of lines and texts buffered, not yet out */
byte owed_large;               /* bytes of a piece larger than the buffer, not yet out */
byte doomed_at = NO_PROMPT;    /* where the prompt begins that the buffer being written leaves out */
bit console_stopped;           /* console_run ended because the stop flag was raised */
byte scratch;

/* Bytes of the console's buffer from off, k of them, land in stdout. */
inline buffer_bytes_out(off, k)
{
    assert(!line_open);                                     /* nothing inside the line */
    scratch = off;
    do
    :: scratch < off + k ->
        assert(!(buf_prompt[scratch] && line_starts > 0));  /* no prompt after the line */
        assert(scratch < doomed_at);                        /* a held prompt left out */
        owed = owed - !buf_prompt[scratch];
        piece_open = !buf_last[scratch];
        scratch++
    :: else -> break
    od;
    scratch = 0
}

/* k bytes of the signal's line land in stdout, rem of it being left before. */
inline line_bytes_out(rem, k)
{
    assert(!piece_open);                                    /* the line never inside a piece */
    if
    :: rem == LINE ->
        assert(line_starts == 0);                           /* the line at most once */
        line_starts++
    :: else -> skip
    fi;
    line_open = (rem - k > 0);
    line_done = line_done || rem - k == 0
}

/* write: k of rem bytes (a short write takes fewer). */
inline choose_count(rem, k)
{
    if
    :: k = 1
    :: rem >= 2 -> k = 2
    :: rem >= 3 -> k = 3
    :: rem >= 4 -> k = 4
    :: rem >= 5 -> k = 5
    fi
}

/* write_all(buffer, used) */
inline write_all_buffer(off, k, epipe)
{
    off = 0;
    do
    :: off == used -> break
    :: else ->
        if
        :: stdout_gone -> break                     /* write_all: !stdout_gone */
        :: else -> skip
        fi;
        if
        :: atomic { reader_leaves -> reader_left = 1; epipe = 1 }  /* write_all: write, reader_gone */
        :: !reader_left ->
            atomic {                                /* write_all: write */
                choose_count(used - off, k);
                buffer_bytes_out(off, k);
                off = off + k;
                k = 0
            }
        fi;
        if
        :: epipe -> epipe = 0; stdout_gone = 1      /* write_all: stdout_gone = 1 */
        :: else -> skip
        fi
    od;
    off = 0
}

/* write_all of a piece larger than the buffer, straight from the caller: n bytes, the last of
 * which ends the piece when ends; prompt when they are a prompt's. */
inline write_all_piece(n, ends, prompt, rem, k, epipe)
{
    rem = n;
    do
    :: rem == 0 -> break
    :: else ->
        if
        :: stdout_gone -> break                     /* write_all: !stdout_gone */
        :: else -> skip
        fi;
        if
        :: atomic { reader_leaves -> reader_left = 1; epipe = 1 }  /* write_all: write, reader_gone */
        :: !reader_left ->
            atomic {                                /* write_all: write */
                choose_count(rem, k);
                assert(!line_open);                 /* nothing inside the line */
                assert(!(prompt && line_starts > 0));   /* no prompt after the line */
                rem = rem - k;
                owed_large = owed_large - k;
                piece_open = !(ends && rem == 0);
                k = 0
            }
        fi;
        if
        :: epipe -> epipe = 0; stdout_gone = 1      /* write_all: stdout_gone = 1 */
        :: else -> skip
        fi
    od;
    rem = 0
}

/* write_all(signal_line, signal_line_size) */
inline write_line(rem, k, epipe)
{
    rem = line_size;                                /* signal_line_size */
    assert(rem == LINE);                            /* the text stored before it is written */
    do
    :: rem == 0 -> break
    :: else ->
        if
        :: stdout_gone -> break                     /* write_all: !stdout_gone */
        :: else -> skip
        fi;
        if
        :: atomic { reader_leaves -> reader_left = 1; epipe = 1 }  /* write_all: write, reader_gone */
        :: !reader_left ->
            atomic {                                /* write_all: write */
                choose_count(rem, k);
                line_bytes_out(rem, k);
                rem = rem - k;
                k = 0
            }
        fi;
        if
        :: epipe -> epipe = 0; stdout_gone = 1      /* write_all: stdout_gone = 1 */
        :: else -> skip
        fi
    od;
    rem = 0
}

/* futex_wait: sleeps only if the word still holds value, in the same step; woken by
 * futex_wake_all, by a handler run on the thread, or spuriously. */
inline futex_wait(me, value)
{
    atomic {
        if
        :: hand_over == value -> futex_asleep[me] = 1
        :: else -> skip
        fi
    };
    if
    :: futex_asleep[me] == 0
    :: atomic { spurious_wake && futex_asleep[me] -> spurious_wake = 0; futex_asleep[me] = 0 }
    fi
}

/* futex_wake_all: every thread asleep on hand_over wakes */
inline futex_wake_all()
{
    futex_asleep[CONSOLE] = 0;
    futex_asleep[MAIN] = 0;
    futex_asleep[LIBRARY] = 0
}

/* hold_stdout */
inline hold_stdout(me, state, ok)
{
    state = STDOUT_FREE;
    do
    :: atomic {                                     /* hold_stdout: compare_exchange_strong */
           if
           :: hand_over == state ->
               hand_over = STDOUT_HELD;
               ok = 1;
               final_hold = final_hold || me == MAIN
           :: else -> state = hand_over; ok = 0
           fi
       };
       if
       :: ok -> break
       :: else ->
           assert(state == STDOUT_SIGNAL_WRITING);  /* never taken while already held */
#ifdef SLIP_CONSOLE_NOT_WAITING
           break
#else
           futex_wait(me, STDOUT_SIGNAL_WRITING);   /* hold_stdout: futex_wait */
           state = STDOUT_FREE
#endif
       fi
    od;
    state = 0;
    ok = 0
}

/* let_go_of_stdout */
inline let_go_of_stdout(state, rem, k, epipe)
{
    atomic { state = hand_over; hand_over = STDOUT_FREE };  /* let_go_of_stdout: exchange */
    if
    :: state == STDOUT_HELD_LINE_LEFT ->
        state = 0;
        write_line(rem, k, epipe)                   /* let_go_of_stdout: write_all */
    :: else -> state = 0
    fi
}

/* write_buffer: stdout stays held */
inline write_buffer()
{
    atomic {                                        /* write_buffer: signal_line_given */
        if                                          /* a prompt at the end when the line */
        :: line_handed -> doomed_at = prompt_at     /* has come is left out */
        :: else -> skip
        fi;
#ifndef SLIP_PROMPT_KEPT
        if
        :: prompt_at != NO_PROMPT && signal_line_given ->
#ifdef SLIP_USED_ZERO
            used = 0
#else
            used = prompt_at
#endif
        :: else -> skip
        fi;
#endif
        prompt_at = NO_PROMPT
    };
    write_all_buffer(off, k, epipe);                /* write_buffer: write_all */
    d_step {
        used = 0;
        doomed_at = NO_PROMPT;
        for (scratch : 0 .. BUF - 1) {
            buf_prompt[scratch] = 0;
            buf_last[scratch] = 0
        };
        scratch = 0
    }
}

/* out_flush */
inline out_flush()
{
    if
    :: used == 0 -> skip
    :: used != 0 ->
        write_buffer();                             /* out_flush: write_buffer */
        let_go_of_stdout(state, rem, k, epipe)      /* out_flush: let_go_of_stdout */
    fi
}

/* add_piece's test for leaving out a piece larger than the buffer */
#ifdef SLIP_LARGE_PIECE_DROPPED
#define LARGE_LEFT_OUT(prompt) (signal_line_given)
#else
#define LARGE_LEFT_OUT(prompt) (prompt && signal_line_given)
#endif
/* The ghost's count of such a piece: every byte of it, but a prompt's once the line has come */
#define LARGE_OWED(size, prompt) ((!stdout_gone && !(prompt && signal_line_given)) * (size))

/* add_piece: size bytes (a line's line feed counted), the piece a prompt when prompt, a line
 * when line. */
inline add_piece(size, prompt, line)
{
    if
    :: size == 0 -> skip                            /* add_piece: an empty piece is nothing */
    :: size != 0 ->
#ifndef SLIP_FIRST_PIECE_NOT_HOLDING
        if
        :: used == 0 -> hold_stdout(CONSOLE, state, ok) /* add_piece: hold_stdout */
        :: else -> skip
        fi;
#endif
#ifndef SLIP_NO_REPLY_RESET
        prompt_at = NO_PROMPT;                      /* add_piece: a reply after a prompt */
#endif
        if
        :: used + size > BUF -> write_buffer()      /* add_piece: write_buffer */
        :: else -> skip
        fi;
        if
        :: size > BUF ->
            if
            :: atomic { LARGE_LEFT_OUT(prompt) ->   /* add_piece: signal_line_given */
                   owed_large = owed_large + LARGE_OWED(size, prompt) }
            :: atomic { !LARGE_LEFT_OUT(prompt) ->  /* add_piece: signal_line_given */
                   owed_large = owed_large + LARGE_OWED(size, prompt) };
               write_all_piece(size - line, !line, prompt, rem, k, epipe)  /* add_piece: write_all */
            fi;
            if
            :: line -> write_all_piece(1, 1, 0, rem, k, epipe)  /* add_piece: write_all("\n") */
            :: else -> skip
            fi;
            let_go_of_stdout(state, rem, k, epipe)  /* add_piece: let_go_of_stdout */
        :: else ->
            d_step {                                /* add_piece: memcpy */
                if
                :: prompt -> prompt_at = used
                :: else -> skip
                fi;
                for (scratch : used .. used + size - 1) {
                    buf_prompt[scratch] = prompt;
                    buf_last[scratch] = (scratch == used + size - 1)
                };
                used = used + size;
                owed = owed + (!prompt && !stdout_gone) * size;
                scratch = 0
            }
        fi
    fi
}

/* fill (with read_line's use of it): got is LINE_READ with lines in the stash, LINE_END or
 * LINE_STOPPED. */
inline fill()
{
    if
    :: input_ended -> got = LINE_END
    :: else ->
        out_flush();                                /* fill: out_flush */
        do
        :: if
           :: stop_flag -> got = LINE_STOPPED; break    /* fill: console_stop_requested */
           :: else -> skip
           fi;
           if
           :: stdout_gone -> got = LINE_END; input_ended = 1; break  /* fill: out_gone */
           :: else -> skip
           fi;
           console_polling = 1;                     /* fill: poll */
end_fill_poll:
           do
           :: atomic { typing -> typing = 0 }       /* stdin falls silent for good */
           :: atomic { reader_leaves && !reader_left -> reader_left = 1 }  /* the reader leaves */
           :: atomic { poll_interrupted || typing || reader_left || wake_byte ->
                   console_polling = 0;
                   stdin_ready = typing;
                   stdout_error = reader_left;
                   interrupted = poll_interrupted;
                   poll_interrupted = 0
               };
               break
#if defined(NO_WAKE_PIPE) && !defined(SLIP_UNBOUNDED_POLL)
           :: atomic { !poll_interrupted && (stop_flag || stdout_gone) ->
                   console_polling = 0;
                   interrupted = 1                  /* fill: poll times out, again */
               };
               break
#endif
           od;
           if
           :: interrupted ->                        /* fill: poll fails with EINTR, again */
               stdin_ready = 0;
               stdout_error = 0;
               interrupted = 0
           :: else ->
               if
               :: stop_flag -> got = LINE_STOPPED; break    /* fill: console_stop_requested */
               :: else -> skip
               fi;
               if
               :: stdout_error -> stdout_gone = 1   /* fill: out_watched, note_polled */
               :: else -> skip
               fi;
               stdout_error = 0;
               if
               :: stdout_gone -> got = LINE_END; input_ended = 1; break  /* fill: out_gone */
               :: else -> skip
               fi;
               if
               :: !stdin_ready -> skip              /* fill: only stdout spoke: wait again */
               :: else ->
                   stdin_ready = 0;
                   if
                   :: stash = 1; got = LINE_READ; break     /* fill: read, a line */
                   :: stash = 2; got = LINE_READ; break     /* fill: read, two lines */
                   :: got = LINE_END; input_ended = 1; break    /* fill: end of input, or stdin in error */
                   fi
               fi
           fi
        od
    fi
}

/* read_line */
inline read_line()
{
    if
    :: stash > 0 -> got = LINE_READ
    :: else -> fill()
    fi;
    if
    :: got == LINE_READ -> stash--
    :: else -> skip
    fi
}

/* The console thread: command_loop_thread and console_run. */
proctype console() provided (in_handler[CONSOLE] == 0)
{
    byte state, off, rem, k, got, stash, end;
    bit ok, epipe, input_ended, stdin_ready, stdout_error, interrupted;

    do
    :: if
       :: stop_flag -> end = CONSOLE_STOPPED; break /* console_run: console_stop_requested */
       :: else -> skip
       fi;
       add_piece(PROMPT, 1, 0);                     /* console_run: out_prompt */
       read_line();                                 /* console_run: read_line */
       if
       :: got == LINE_STOPPED -> end = CONSOLE_STOPPED; break   /* console_run: LINE_STOPPED */
       :: else -> skip
       fi;
       if
       :: stop_flag -> end = CONSOLE_STOPPED; break /* console_run: console_stop_requested */
       :: else -> skip
       fi;
       if
       :: got == LINE_END -> end = CONSOLE_END_OF_INPUT; break  /* console_run: LINE_END */
       :: else -> skip
       fi;
       if
       :: stdout_gone -> end = CONSOLE_END_OF_INPUT; break  /* console_run: out_gone */
       :: else -> skip
       fi;
       if                                           /* console_run: run_line */
       :: add_piece(SHORT, 0, 1)                    /* a command's line: out_line */
       :: add_piece(LONG, 0, 1)                     /* a line larger than the buffer: out_line */
       :: add_piece(0, 0, 0)                        /* an empty piece: out_format */
       :: add_piece(SHORT, 0, 1);                   /* exit_command: out_line */
          out_flush();                              /* exit_command: out_flush */
          cli_active = 0                            /* exit_command: cli_active = 0 */
       fi;
       if
       :: cli_active != 1 ->                        /* console_run: cli_active */
           if
           :: stop_flag -> skip                     /* console_run: console_stop_requested */
           :: else -> add_piece(PROMPT, 1, 0)       /* console_run: out_prompt */
           fi;
           end = CONSOLE_EXITED;
           break
       :: else -> skip
       fi
    od;
    out_flush();                                    /* console_run: out_flush */
    atomic {                                        /* command_loop_thread: console_done */
        console_done = 1;
        console_stopped = (end == CONSOLE_STOPPED)
    };
    if
#ifdef SLIP_END_OF_INPUT_UNLESS_STOP
    :: end == CONSOLE_END_OF_INPUT && !stop_flag -> /* ... && !console_stop_requested() */
#else
    :: end == CONSOLE_END_OF_INPUT ->
#endif
        stop_flag = 1;                              /* console_stop_retire */
#ifdef SLIP_NO_END_OF_INPUT_EXIT
        console_alive = 0
#else
        atomic { cli_active = 0; console_alive = 0 }    /* command_loop_thread: cli_active = 0 */
#endif
    :: else ->
end_wait_for_stop:
        stop_flag;                                  /* console_wait_for_stop */
        console_alive = 0                           /* command_loop_thread: pthread_exit */
    fi
}

/* The main thread from the console's start on: main_singleshot. */
proctype main_thread() provided (in_handler[MAIN] == 0)
{
    byte state;
    bit ok;

end_wait_for_exit:
    cli_active != 1;                                /* main_singleshot: cli_active */
    console_done != 0;                              /* console_wait_for_output: console_done */
#ifndef SLIP_NO_FINAL_WAIT
    hold_stdout(MAIN, state, ok);                   /* out_finish: hold_stdout */
#endif
    d_step {                                        /* main_singleshot returns: the end */
        process_ended = 1;
        assert(stdout_gone || used == 0);           /* every byte out */
        assert(stdout_gone || owed == 0);           /* no byte but a prompt's left out */
        assert(stdout_gone || owed_large == 0);     /* every byte of a large piece out */
        assert(stdout_gone || !line_handed || line_kept || line_done)  /* the line out */
    }
}

/* sigusr1_handler on thread me, with report_signal's out_signal_line */
proctype handler(byte me)
{
    byte old, state, rem, k;
    bit epipe;

end_idle:
    do
    :: in_handler[me] ->
#ifdef SLIP_STOP_LOAD_STORE
        old = stop_flag;                            /* sigusr1_handler: stop_flag.load */
        if
        :: old == 0 -> stop_flag = 1                /* sigusr1_handler: stop_flag.store */
        :: else -> skip
        fi;
#else
        atomic {                                    /* sigusr1_handler: stop_flag.exchange */
            old = stop_flag;
            stop_flag = 1
        };
#endif
        if
        :: old != 0 -> skip
        :: else ->
#ifndef SLIP_TEXT_AFTER_EXCHANGE
            line_size = LINE;                       /* out_signal_line: memcpy, signal_line_size */
#endif
            signal_line_given = 1;                  /* out_signal_line: signal_line_given */
            state = hand_over;                      /* out_signal_line: hand_over.load */
            do
            :: state == STDOUT_HELD ->
                atomic {                            /* out_signal_line: compare_exchange_weak */
                    if
                    :: hand_over == state ->
                        hand_over = STDOUT_HELD_LINE_LEFT;
                        line_handed = 1;
                        line_kept = final_hold;
                        state = 255
#ifndef SLIP_NO_CAS_RETRY
                    :: hand_over == state -> skip   /* fails spuriously */
#endif
                    :: else -> state = hand_over
                    fi
                };
                if
                :: state == 255 ->
#ifdef SLIP_TEXT_AFTER_EXCHANGE
                    line_size = LINE;               /* out_signal_line: memcpy, signal_line_size */
#endif
                    break
#ifdef SLIP_NO_CAS_RETRY
                :: else -> break                    /* gives up */
#else
                :: else -> skip
#endif
                fi
            :: state == STDOUT_FREE ->
#ifdef SLIP_HANDLER_NOT_CLAIMING
                line_handed = 1;
                state = 255;
#else
                atomic {                            /* out_signal_line: compare_exchange_weak */
                    if
                    :: hand_over == state ->
                        hand_over = STDOUT_SIGNAL_WRITING;
                        line_handed = 1;
                        state = 255
#ifndef SLIP_NO_CAS_RETRY
                    :: hand_over == state -> skip   /* fails spuriously */
#endif
                    :: else -> state = hand_over
                    fi
                };
#endif
                if
                :: state == 255 ->
#ifdef SLIP_TEXT_AFTER_EXCHANGE
                    line_size = LINE;               /* out_signal_line: memcpy, signal_line_size */
#endif
                    write_line(rem, k, epipe);      /* out_signal_line: write_all */
                    hand_over = STDOUT_FREE;        /* out_signal_line: hand_over = STDOUT_FREE */
#ifndef SLIP_NO_FUTEX_WAKE
                    futex_wake_all();               /* out_signal_line: futex_wake_all */
#endif
                    break
#ifdef SLIP_NO_CAS_RETRY
                :: else -> break                    /* gives up */
#else
                :: else -> skip
#endif
                fi
            :: else -> break                        /* a line already on its way */
            od;
            atomic {
                assert(line_handed);                /* the winner hands its line over */
                state = 0
            };
#if defined(SLIP_NO_WAKE_BYTE) || defined(NO_WAKE_PIPE)
            skip
#else
            wake_byte = 1                           /* sigusr1_handler: write(wake_write_fd) */
#endif
        fi;
        atomic {                                    /* the handler returns */
            old = 0;
            in_handler[me] = 0;
            futex_asleep[me] = 0;                   /* a futex wait it cut ends */
            if
            :: me == CONSOLE && console_polling -> poll_interrupted = 1
            :: else -> skip
            fi
        }
    od
}

/* SIGUSR1, sent up to SIGNALS times, each landing on one thread that is alive, between any
 * two of its steps; SIGUSR1 is blocked in its own handler. */
proctype signals()
{
    byte sent;

end_send:
    do
    :: atomic { sent < SIGNALS && !process_ended && console_alive && !in_handler[CONSOLE] ->
           in_handler[CONSOLE] = 1; sent++ }
    :: atomic { sent < SIGNALS && !process_ended && !in_handler[MAIN] ->
           in_handler[MAIN] = 1; sent++ }
    :: atomic { sent < SIGNALS && !process_ended && !in_handler[LIBRARY] ->
           in_handler[LIBRARY] = 1; sent++ }
    :: break
    od
}

/* When no thread can move: the process has ended, or the console waits for input, or the stop
 * flag ended console_run (a handler that wins the flag once console_run has returned stops
 * nothing); no thread waits for input once the stop is raised; all the console's output and a
 * line handed over are out. */
proctype at_rest()
{
end_at_rest:
    timeout ->
        assert(!(console_polling && stop_flag));    /* no wait for input after the stop */
        assert(process_ended || console_polling || console_stopped);    /* ended, waits, stopped */
        assert(stdout_gone || used == 0);           /* every byte out */
        assert(stdout_gone || owed == 0);           /* no byte but a prompt's left out */
        assert(stdout_gone || owed_large == 0);     /* every byte of a large piece out */
        assert(stdout_gone || !line_handed || line_kept || line_done)  /* the line out */
}

/* What the world does is decided first: whether stdout's reader leaves at some moment, and
 * whether a futex wait ends once without a wake. */
init {
    if
    :: reader_leaves = 1
    :: skip
    fi;
    if
    :: spurious_wake = 1
    :: skip
    fi;
    atomic {
        run console();
        run main_thread();
        run handler(CONSOLE);
        run handler(MAIN);
        run handler(LIBRARY);
        run signals();
        run at_rest()
    }
}
