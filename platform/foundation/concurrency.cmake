# Dispatch queues, clock and timers, observation, operation queues, progress.
target_sources(tessra_foundation PRIVATE
    src/concurrency/QueueContext.cpp
    src/concurrency/ElasticPool.cpp
    src/concurrency/Clock.cpp
    src/concurrency/DispatchQueue.cpp
    src/concurrency/DispatchTimer.cpp
    src/concurrency/Semaphore.cpp
    src/concurrency/Observable.cpp
    src/concurrency/OperationQueue.cpp
    src/concurrency/Progress.cpp
    src/concurrency/Task.cpp
    src/concurrency/FileLock.cpp
)
target_link_libraries(tessra_foundation PUBLIC Qt6::Core)

tessra_add_gtest(foundation_concurrency_test
    LABEL platform
    MAIN core
    SOURCES
        tests/dispatch_test.cpp
        tests/clock_timer_test.cpp
        tests/observable_test.cpp
        tests/relay_test.cpp
        tests/operation_queue_test.cpp
        tests/progress_test.cpp
        tests/task_test.cpp
        tests/file_lock_test.cpp
    LIBS tessra::foundation tessra_testing_support
)
