;;; frame2.lsp: the host's frame services that native code names: progress
;;; bars. Callers: the module's load and save actions and native readers and
;;; writers (which unwrap the bar's first slot, the native PROGRESS).
;;; A bar is drawn on standard error only while that is a terminal
;;; (progress_display.h); nothing here draws otherwise.
(in-package "FRAME2")

;; A progress bar as Lisp holds it: the first slot is the native PROGRESS
;; handle that native functions unwrap. FRACTION keeps the part of a tick that
;; Lisp callers added in fractions (100/3 per part) so that no tick is lost.
(defstruct (progress (:constructor %make-progress (handle)))
  (handle 0 :read-only t)
  (fraction 0)
  (open t))

(defun create-progress-bar (&key (max-ticks 100))
  "A new open progress bar of MAX-TICKS ticks (100 unless given)."
  (let ((bar (%make-progress (%progress-new max-ticks))))
    (%progress-draw (progress-handle bar) nil)
    bar))

(defun %check-bar (bar)
  (unless (progress-p bar) (error 'type-error :datum bar :expected-type 'progress)))

(defun set-max-progress-ticks (bar ticks)
  (%check-bar bar)
  (%progress-set-max (progress-handle bar) (round ticks))
  (%progress-draw (progress-handle bar) nil)
  ticks)

(defun add-progress-ticks (bar ticks)
  "Advances BAR by TICKS, any real number; fractions add up across calls."
  (%check-bar bar)
  (unless (realp ticks) (error 'type-error :datum ticks :expected-type 'real))
  (when (progress-open bar)
    (let* ((sum (+ (progress-fraction bar) (rational ticks)))
           (whole (floor sum)))
      (setf (progress-fraction bar) (- sum whole))
      (%progress-add (progress-handle bar) whole)
      (%progress-draw (progress-handle bar) nil)))
  t)

(defun inquire-progress-ticks (bar)
  "Ticks so far (natively added ones included, Lisp fractions too) and the maximum."
  (%check-bar bar)
  (destructuring-bind (ticks max) (%progress-ticks (progress-handle bar))
    (values (+ ticks (progress-fraction bar)) max)))

(defun finalize-progress-bar (bar)
  "Closes BAR: a terminal shows it complete and moves to a new line. The
native counter stays valid, so a late native use of the bar is harmless."
  (%check-bar bar)
  (when (progress-open bar)
    (setf (progress-open bar) nil)
    (%progress-draw (progress-handle bar) t))
  t)
