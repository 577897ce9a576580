/*
 * RTOS kernel services of the card's platform: tasks, HISRs and LISRs, semaphores, event
 * groups, pipes, queues, application timers, memory and partition pools, interrupt
 * control, the object information services, and the kernel data the system reads
 * directly. Also the hooks the kernel calls in the application.
 *
 * Control blocks are owned by the caller (usually static objects); the kernel keeps its
 * own state behind the k_impl field. Every control block starts with its 8-character name
 * (not terminated), so a thread's name can be read from TCD_Current_Thread.
 */
#ifndef TARN_NUCLEUS_H
#define TARN_NUCLEUS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gives C and C++ code one interface to the kernel: fixed-width types, option and status numbers,
   caller-owned control blocks, and the calls that act on them. An object's life runs from its
   create call, which ties a control block to kernel state, through the operations that take that
   block's address, to its delete call. Interrupt work passes from a LISR registered on a vector to
   a HISR it activates, and on to tasks through semaphores, events, pipes or queues. Diagnostics
   walk each object kind by count, pointer list and information call. Control also comes back the
   other way, through entry routines handed to the create calls and through the hooks declared
   last. */
typedef int32_t STATUS;
/* Stays 32 bits wide even where the host's pointers are 64, so an address must travel through a
   VOID pointer such as a task's argv and not through an UNSIGNED such as argc or a timer id. */
typedef uint32_t UNSIGNED;
typedef int32_t SIGNED;
typedef int INT;
/* One unsigned byte, enough for priorities and option numbers. A suspend value must not pass
   through it: NU_SUSPEND, 0xFFFFFFFF, would be cut to 0xFF. */
typedef uint8_t OPTION;
typedef uint8_t DATA_ELEMENT;
typedef uint8_t BOOLEAN;
typedef char CHAR;
typedef void VOID;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;

#define NU_NULL 0
#define NU_TRUE 1
#define NU_FALSE 0
/* A name of exactly eight characters fills the array and leaves no zero byte, so printing or
   comparing one must stop at this bound, as with the format %.8s. */
#define NU_MAX_NAME 8

/* Option values */
#define NU_PREEMPT 10
/* Both preemption options are non-zero, so neither can be tested as true or false; compare with
   the named value. */
#define NU_NO_PREEMPT 8
#define NU_START 12
#define NU_NO_START 13
/* The two ends of the suspend argument: 0 answers at once, all ones waits without limit. A value
   between is a timeout in ticks; with the 10 ms tick, 100 waits about one second. Interrupt
   context has no task to suspend, so calls made there pass this value. */
#define NU_NO_SUSPEND 0UL
#define NU_SUSPEND 0xFFFFFFFFUL
#define NU_PRIORITY 11
#define NU_FIFO 6
#define NU_FIXED_SIZE 7
/* Shares the number 13 with NU_NO_START. Option numbers are unique only within the parameter they
   belong to, so a bare number cannot be turned back into a name without knowing which parameter
   held it. */
#define NU_VARIABLE_SIZE 13
#define NU_ENABLE_TIMER 5
#define NU_DISABLE_TIMER 4
#define NU_OR 0
/* The four operations are two bits: 1 consumes the flags that satisfied the request, 2 demands all
   requested flags instead of one. With flag 0x1 set and 0x3 requested, NU_OR is satisfied and
   NU_AND keeps waiting. */
#define NU_OR_CONSUME 1
#define NU_AND 2
#define NU_AND_CONSUME 3

/* Task status, as NU_Task_Information answers it */
#define NU_READY 0
#define NU_PURE_SUSPEND 1
#define NU_SLEEP_SUSPEND 2
#define NU_MAILBOX_SUSPEND 3
#define NU_QUEUE_SUSPEND 4
#define NU_PIPE_SUSPEND 5
#define NU_SEMAPHORE_SUSPEND 6
#define NU_EVENT_SUSPEND 7
#define NU_PARTITION_SUSPEND 8
#define NU_MEMORY_SUSPEND 9
/* The value 10 has no name here, so the states are not contiguous: a name table indexed by status
   needs thirteen entries, 0 to 12, with a filler at 10. */
#define NU_FINISHED 11
#define NU_TERMINATED 12

/* Status codes */
#define NU_SUCCESS 0
/* Failures are negative and their numbering has gaps, for example between -3 and -8, so a lookup
   should search by value and allow for an unlisted code. */
#define NU_END_OF_LOG -1
#define NU_GROUP_DELETED -2
#define NU_INVALID_DELETE -3
#define NU_INVALID_ENTRY -8
#define NU_INVALID_GROUP -11
#define NU_INVALID_HISR -12
#define NU_INVALID_MEMORY -13
#define NU_INVALID_MESSAGE -14
#define NU_INVALID_OPERATION -15
#define NU_INVALID_PIPE -16
#define NU_INVALID_POINTER -17
#define NU_INVALID_POOL -18
#define NU_INVALID_PREEMPT -19
#define NU_INVALID_PRIORITY -20
#define NU_INVALID_QUEUE -21
#define NU_INVALID_RESUME -22
#define NU_INVALID_SEMAPHORE -23
#define NU_INVALID_SIZE -24
#define NU_INVALID_START -25
#define NU_INVALID_SUSPEND -26
#define NU_INVALID_TASK -27
#define NU_INVALID_TIMER -28
#define NU_INVALID_VECTOR -29
#define NU_INVALID_ALIGNMENT -30
#define NU_NO_MEMORY -32
#define NU_NO_MORE_LISRS -33
#define NU_NO_PARTITION -34
#define NU_NOT_DISABLED -35
#define NU_NOT_PRESENT -36
#define NU_NOT_REGISTERED -37
#define NU_NOT_TERMINATED -38
#define NU_PIPE_DELETED -39
#define NU_PIPE_EMPTY -40
#define NU_PIPE_FULL -41
#define NU_PIPE_RESET -42
#define NU_POOL_DELETED -43
#define NU_QUEUE_DELETED -44
#define NU_QUEUE_EMPTY -45
#define NU_QUEUE_FULL -46
#define NU_QUEUE_RESET -47
#define NU_SEMAPHORE_DELETED -48
#define NU_SEMAPHORE_RESET -49
/* A wait with a finite timeout that runs out ends with this code, while a call that does not wait
   answers the object's own state, such as NU_PIPE_EMPTY or NU_QUEUE_FULL. Polling code has to test
   for the latter. */
#define NU_TIMEOUT -50
#define NU_UNAVAILABLE -51
#define NU_INVALID_NAME -52
#define NU_OBJECT_EXISTS -53

/* Fatal error codes handed to the fatal-error handler */
#define NU_ERROR_CREATING_TIMER_HISR 1
#define NU_STACK_OVERFLOW 3
#define NU_UNHANDLED_INTERRUPT 4
#define NU_STACK_UNDERFLOW 8
#define NU_UNHANDLED_EXCEPTION 9
#define NU_RUNLEVEL_INIT_ERROR 10
/* The one negative fatal code, and the same number as NU_INVALID_MEMORY. Fatal codes and call
   statuses are separate number spaces, so a value from ERD_Error_Code must not be looked up among
   the statuses. */
#define NU_ABORT_OR_EXIT (-13)

/* Interrupt levels: the processor's enable bits (critical, external, machine check). */
#define NU_DISABLE_INTERRUPTS 0
/* The sum of the three enable bits: 0x20000 critical, 0x8000 external and 0x1000 machine check,
   the same value as CPU_MSR_INT_MASK in cpu.h. */
#define NU_ENABLE_INTERRUPTS 0x29000

/* Interrupt vectors of the host card (decrementer = the 10 ms tick). */
#define ESAL_NUM_INT_VECTORS 128
#define ESAL_PR_DECREMENTER_VECTOR 10
#define ESAL_PR_CONSOLE_VECTOR 60
#define ESAL_PR_IRQ0_VECTOR 71

/* Trigger types for ESAL_GE_INT_Enable */
#define ESAL_TRIG_LEVEL_LOW 0
#define ESAL_TRIG_LEVEL_HIGH 1
#define ESAL_TRIG_FALLING_EDGE 2
#define ESAL_TRIG_RISING_EDGE 3

/* Control blocks. k_impl belongs to the kernel. */
typedef struct NU_TASK_STRUCT {
    /* Must stay first and be followed by tc_kind, in the order NU_THREAD_HEADER has them; code
       that reads a running thread through that header would otherwise see the wrong bytes. */
    CHAR tc_name[NU_MAX_NAME];
    UNSIGNED tc_kind; /* 1: task */
    void *k_impl;
} NU_TASK;

typedef struct NU_HISR_STRUCT {
    CHAR tc_name[NU_MAX_NAME];
    /* Sits at the same offset as in NU_TASK, which lets a reader holding only a thread pointer
       tell the two apart before casting to either type. */
    UNSIGNED tc_kind; /* 2: HISR */
    void *k_impl;
} NU_HISR;

typedef struct NU_SEMAPHORE_STRUCT {
    CHAR sm_name[NU_MAX_NAME];
    /* Follows the name directly, with no kind word between, so a semaphore cannot be viewed
       through NU_THREAD_HEADER; the same goes for the other non-thread blocks. */
    void *k_impl;
} NU_SEMAPHORE;

typedef struct NU_EVENT_GROUP_STRUCT {
    CHAR ev_name[NU_MAX_NAME];
    void *k_impl;
} NU_EVENT_GROUP;

typedef struct NU_PIPE_STRUCT {
    CHAR pi_name[NU_MAX_NAME];
    void *k_impl;
} NU_PIPE;

typedef struct NU_QUEUE_STRUCT {
    CHAR qu_name[NU_MAX_NAME];
    void *k_impl;
} NU_QUEUE;

typedef struct NU_TIMER_STRUCT {
    CHAR tm_name[NU_MAX_NAME];
    void *k_impl;
} NU_TIMER;

typedef struct NU_MEMORY_POOL_STRUCT {
    CHAR dm_name[NU_MAX_NAME];
    void *k_impl;
} NU_MEMORY_POOL;

typedef struct NU_PARTITION_POOL_STRUCT {
    CHAR pm_name[NU_MAX_NAME];
    void *k_impl;
} NU_PARTITION_POOL;

/* The first fields every thread control block shares. */
typedef struct NU_THREAD_HEADER_STRUCT {
    CHAR tc_name[NU_MAX_NAME];
    /* Check this before casting the header to NU_TASK or NU_HISR. The header ends here, leaving
       out k_impl, because only the fields up to this point are meant for shared reading. */
    UNSIGNED tc_kind; /* 1 task, 2 HISR */
} NU_THREAD_HEADER;

typedef VOID (*NU_TASK_ENTRY)(UNSIGNED argc, VOID *argv);
/* Takes no argument, so whatever the activating LISR learned must reach the HISR through shared
   data. */
typedef VOID (*NU_HISR_ENTRY)(VOID);
/* Receives the vector number, so one routine can be registered on several vectors and still tell
   which one fired. */
typedef VOID (*NU_LISR_ENTRY)(INT vector);
typedef VOID (*NU_TIMER_ROUTINE)(UNSIGNED id);

/* Tasks */
STATUS NU_Create_Task(NU_TASK *task, const CHAR *name, NU_TASK_ENTRY entry, UNSIGNED argc,
                      VOID *argv, VOID *stack_address, UNSIGNED stack_size, OPTION priority,
                      UNSIGNED time_slice, OPTION preempt, OPTION auto_start);
/* The kernel deletes only a finished or terminated task and otherwise answers NU_INVALID_DELETE,
   so a live task is terminated first. Its stack and control block belong to the caller and may be
   reused only after this succeeds. */
STATUS NU_Delete_Task(NU_TASK *task);
STATUS NU_Terminate_Task(NU_TASK *task);
STATUS NU_Suspend_Task(NU_TASK *task);
STATUS NU_Resume_Task(NU_TASK *task);
VOID NU_Sleep(UNSIGNED ticks);
VOID NU_Relinquish(VOID);
NU_TASK *NU_Current_Task_Pointer(VOID);
/* Answers the previous setting; a caller that disables preemption for a short stretch should put
   that value back, so nested use does not enable it too early. */
OPTION NU_Change_Preemption(OPTION preempt);
OPTION NU_Change_Priority(NU_TASK *task, OPTION new_priority);
UNSIGNED NU_Established_Tasks(VOID);
/* Answers how many pointers it stored, at most maximum_pointers. Loop over that answer and not
   over an earlier NU_Established_Tasks count, since tasks may be created or deleted between the
   two calls. */
UNSIGNED NU_Task_Pointers(NU_TASK **pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Task_Information(NU_TASK *task, CHAR *name, DATA_ELEMENT *status,
                           UNSIGNED *scheduled_count, OPTION *priority, OPTION *preempt,
                           UNSIGNED *time_slice, VOID **stack_base, UNSIGNED *stack_size,
                           UNSIGNED *minimum_stack);

/* Interrupt service: LISRs run in interrupt context, HISRs are activated from them. */
STATUS NU_Register_LISR(INT vector, NU_LISR_ENTRY new_lisr, NU_LISR_ENTRY *old_lisr);
STATUS NU_Create_HISR(NU_HISR *hisr, const CHAR *name, NU_HISR_ENTRY entry, OPTION priority,
                      VOID *stack_address, UNSIGNED stack_size);
STATUS NU_Delete_HISR(NU_HISR *hisr);
STATUS NU_Activate_HISR(NU_HISR *hisr);
NU_HISR *NU_Current_HISR_Pointer(VOID);
UNSIGNED NU_Established_HISRs(VOID);
UNSIGNED NU_HISR_Pointers(NU_HISR **pointer_list, UNSIGNED maximum_pointers);
STATUS NU_HISR_Information(NU_HISR *hisr, CHAR *name, UNSIGNED *scheduled_count,
                           DATA_ELEMENT *priority, VOID **stack_base, UNSIGNED *stack_size,
                           UNSIGNED *minimum_stack);

/* Semaphores */
STATUS NU_Create_Semaphore(NU_SEMAPHORE *semaphore, const CHAR *name, UNSIGNED initial_count,
                           OPTION suspend_type);
STATUS NU_Delete_Semaphore(NU_SEMAPHORE *semaphore);
STATUS NU_Obtain_Semaphore(NU_SEMAPHORE *semaphore, UNSIGNED suspend);
/* A semaphore has no owner, so a task other than the one that obtained it may release it. An
   unmatched release raises the count and lets one more obtainer through. */
STATUS NU_Release_Semaphore(NU_SEMAPHORE *semaphore);
UNSIGNED NU_Established_Semaphores(VOID);
UNSIGNED NU_Semaphore_Pointers(NU_SEMAPHORE **pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Semaphore_Information(NU_SEMAPHORE *semaphore, CHAR *name, UNSIGNED *current_count,
                                OPTION *suspend_type, UNSIGNED *tasks_waiting,
                                NU_TASK **first_task);

/* Event groups */
STATUS NU_Create_Event_Group(NU_EVENT_GROUP *group, const CHAR *name);
STATUS NU_Delete_Event_Group(NU_EVENT_GROUP *group);
/* NU_OR sets the given flags and NU_AND keeps only those given, so clearing takes the complement:
   with 0x5 set, NU_AND with 0xFFFFFFFB leaves 0x1. */
STATUS NU_Set_Events(NU_EVENT_GROUP *group, UNSIGNED event_flags, OPTION operation);
STATUS NU_Retrieve_Events(NU_EVENT_GROUP *group, UNSIGNED requested_flags, OPTION operation,
                          UNSIGNED *retrieved_flags, UNSIGNED suspend);
UNSIGNED NU_Established_Event_Groups(VOID);
UNSIGNED NU_Event_Group_Pointers(NU_EVENT_GROUP **pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Event_Group_Information(NU_EVENT_GROUP *group, CHAR *name, UNSIGNED *event_flags,
                                  UNSIGNED *tasks_waiting, NU_TASK **first_task);

/* Pipes: byte messages; size and message size in bytes */
STATUS NU_Create_Pipe(NU_PIPE *pipe, const CHAR *name, VOID *start_address, UNSIGNED pipe_size,
                      OPTION message_type, UNSIGNED message_size, OPTION suspend_type);
STATUS NU_Delete_Pipe(NU_PIPE *pipe);
STATUS NU_Send_To_Pipe(NU_PIPE *pipe, VOID *message, UNSIGNED size, UNSIGNED suspend);
STATUS NU_Receive_From_Pipe(NU_PIPE *pipe, VOID *message, UNSIGNED size, UNSIGNED *actual_size,
                            UNSIGNED suspend);
UNSIGNED NU_Established_Pipes(VOID);
UNSIGNED NU_Pipe_Pointers(NU_PIPE **pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Pipe_Information(NU_PIPE *pipe, CHAR *name, VOID **start_address, UNSIGNED *pipe_size,
                           UNSIGNED *available, UNSIGNED *messages, OPTION *message_type,
                           UNSIGNED *message_size, OPTION *suspend_type, UNSIGNED *tasks_waiting,
                           NU_TASK **first_task);

/* Queues: messages of UNSIGNED words; size and message size in words */
STATUS NU_Create_Queue(NU_QUEUE *queue, const CHAR *name, VOID *start_address,
                       UNSIGNED queue_size, OPTION message_type, UNSIGNED message_size,
                       OPTION suspend_type);
STATUS NU_Delete_Queue(NU_QUEUE *queue);
/* The size counts 4-byte words, unlike NU_Send_To_Pipe: a 16-byte message is size 4 here and 16
   there. Passing sizeof directly would describe a message four times too long. */
STATUS NU_Send_To_Queue(NU_QUEUE *queue, VOID *message, UNSIGNED size, UNSIGNED suspend);
STATUS NU_Receive_From_Queue(NU_QUEUE *queue, VOID *message, UNSIGNED size,
                             UNSIGNED *actual_size, UNSIGNED suspend);
UNSIGNED NU_Established_Queues(VOID);
UNSIGNED NU_Queue_Pointers(NU_QUEUE **pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Queue_Information(NU_QUEUE *queue, CHAR *name, VOID **start_address,
                            UNSIGNED *queue_size, UNSIGNED *available, UNSIGNED *messages,
                            OPTION *message_type, UNSIGNED *message_size, OPTION *suspend_type,
                            UNSIGNED *tasks_waiting, NU_TASK **first_task);

/* Application timers: the routine runs in the kernel's timer HISR */
STATUS NU_Create_Timer(NU_TIMER *timer, const CHAR *name, NU_TIMER_ROUTINE expiration_routine,
                       UNSIGNED id, UNSIGNED initial_time, UNSIGNED reschedule_time,
                       OPTION enable);
STATUS NU_Delete_Timer(NU_TIMER *timer);
STATUS NU_Control_Timer(NU_TIMER *timer, OPTION enable);
/* The timer must be disabled first, or the answer is NU_NOT_DISABLED. A reschedule_time of 0 makes
   it expire once; otherwise it repeats at that interval after initial_time has passed. */
STATUS NU_Reset_Timer(NU_TIMER *timer, NU_TIMER_ROUTINE expiration_routine, UNSIGNED initial_time,
                      UNSIGNED reschedule_time, OPTION enable);
UNSIGNED NU_Established_Timers(VOID);
UNSIGNED NU_Timer_Pointers(NU_TIMER **pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Timer_Information(NU_TIMER *timer, CHAR *name, OPTION *enable, UNSIGNED *expirations,
                            UNSIGNED *id, UNSIGNED *initial_time, UNSIGNED *reschedule_time);

/* Dynamic memory pools */
STATUS NU_Create_Memory_Pool(NU_MEMORY_POOL *pool, const CHAR *name, VOID *start_address,
                             UNSIGNED pool_size, UNSIGNED min_allocation, OPTION suspend_type);
STATUS NU_Delete_Memory_Pool(NU_MEMORY_POOL *pool);
STATUS NU_Allocate_Memory(NU_MEMORY_POOL *pool, VOID **return_pointer, UNSIGNED size,
                          UNSIGNED suspend);
STATUS NU_Allocate_Aligned_Memory(NU_MEMORY_POOL *pool, VOID **return_pointer, UNSIGNED size,
                                  UNSIGNED alignment, UNSIGNED suspend);
/* Names no pool, so the kernel has to find it from the block itself: pass exactly the address an
   allocation answered, not one inside the block. */
STATUS NU_Deallocate_Memory(VOID *memory);
UNSIGNED NU_Established_Memory_Pools(VOID);
UNSIGNED NU_Memory_Pool_Pointers(NU_MEMORY_POOL **pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Memory_Pool_Information(NU_MEMORY_POOL *pool, CHAR *name, VOID **start_address,
                                  UNSIGNED *pool_size, UNSIGNED *min_allocation,
                                  UNSIGNED *available, OPTION *suspend_type,
                                  UNSIGNED *tasks_waiting, NU_TASK **first_task);

/* Partition pools */
STATUS NU_Create_Partition_Pool(NU_PARTITION_POOL *pool, const CHAR *name, VOID *start_address,
                                UNSIGNED pool_size, UNSIGNED partition_size,
                                OPTION suspend_type);
STATUS NU_Delete_Partition_Pool(NU_PARTITION_POOL *pool);
STATUS NU_Allocate_Partition(NU_PARTITION_POOL *pool, VOID **return_pointer, UNSIGNED suspend);
STATUS NU_Deallocate_Partition(VOID *partition);
UNSIGNED NU_Established_Partition_Pools(VOID);
UNSIGNED NU_Partition_Pool_Pointers(NU_PARTITION_POOL **pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Partition_Pool_Information(NU_PARTITION_POOL *pool, CHAR *name, VOID **start_address,
                                     UNSIGNED *pool_size, UNSIGNED *partition_size,
                                     UNSIGNED *available, UNSIGNED *allocated,
                                     OPTION *suspend_type, UNSIGNED *tasks_waiting,
                                     NU_TASK **first_task);

/* The run-time library's heap: blocks of the cached system pool, never waiting. */
VOID *RTL_malloc(size_t size);
VOID *RTL_calloc(size_t count, size_t size);
/* With no status, the returned pointer is the only sign of failure. Storing it straight over the
   sole copy of block would lose the old address when it is null. */
VOID *RTL_realloc(VOID *block, size_t size);
VOID RTL_free(VOID *block);

/* Interrupt control. A level is the set of enable bits; 0 masks everything. */
INT NU_Control_Interrupts(INT new_level);
/* Answers the level that was in force. Restoring that value after a masked section, and not
   NU_ENABLE_INTERRUPTS, keeps interrupts masked when the caller had already masked them. */
INT ESAL_GE_INT_Global_Set(INT new_level);
INT ESAL_GE_INT_Enable(INT vector, INT trigger_type, INT priority);
INT ESAL_GE_INT_Disable(INT vector);
/* Indexed by vector number, so valid indexes run from 0 to 127. */
extern VOID *ESAL_GE_ISR_Interrupt_Vector_Data[ESAL_NUM_INT_VECTORS];

/* Kernel data read directly by the system */
extern volatile UNSIGNED TMD_System_Clock;     /* ticks since start */
/* The volatile applies to the pointer itself, which changes at a thread switch. Copy it once, test
   the copy for null, then read name and kind through the copy, so both come from the same thread. */
extern VOID *volatile TCD_Current_Thread;      /* NU_THREAD_HEADER of the running thread, or null */
extern INT TCD_Protect_Save;                   /* a word the system may keep a level in */
extern INT ERD_Error_Code;
extern const CHAR *ERD_Error_String;

/* The kernel's fatal-error handler: records the code, then calls nucleusException. */
VOID ERC_System_Error(INT error_code);

/* Hooks the kernel calls in the application */
STATUS Application_Initialize(NU_MEMORY_POOL *mem_pool, NU_MEMORY_POOL *uncached_mem_pool);
VOID thread_log_flag_clear(VOID);
VOID write_thread_log_info(const CHAR *name, UNSIGNED ticks);
VOID watchdoc_counter_update(VOID);
/* On the path through ERC_System_Error the code has already been recorded by the time this runs. */
VOID nucleusException(INT code);
INT nucleusIsSecondboot(VOID);
VOID systemdataInitiate(VOID);

#ifdef __cplusplus
}
#endif

#endif
