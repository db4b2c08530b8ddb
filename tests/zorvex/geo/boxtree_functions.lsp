;;; MAKE-BODY-BOXTREE, GET-BOXTREE-COLLISIONS and DESTROY-BOXTREE over a body
;;; of eleven triangles (CL-USER::MAKE-TEST-BODY, boxtree_lisp_test.cpp).
(in-package "COMMON-LISP-USER")

(defun box (x1 y1 z1 x2 y2 z2)
  (list (frame2::make-gpnt3d :x x1 :y y1 :z z1) (frame2::make-gpnt3d :x x2 :y y2 :z z2)))

(let* ((body (make-test-body))
       (tree (zorvex::make-body-boxtree body))
       (all (zorvex::get-boxtree-collisions tree (box -1 -1 -1 100 100 200))))
  (expect "a handle" (zorvex::boxtree-p tree) t)
  (expect "every face once" (length all) 11)
  (expect "distinct faces" (length (remove-duplicates all :test #'equalp)) 11)
  (expect "face handles" (every (lambda (f) (typep f 'g5::face)) all) t)
  (expect "a box disjoint from the body" (zorvex::get-boxtree-collisions tree (box 50 50 50 60 60 60)) nil)
  (expect "a box touching one triangle at its bound"
          (length (zorvex::get-boxtree-collisions tree (box 1 0 0 1.5 1 1))) 1)
  (expect "the far triangle alone" (length (zorvex::get-boxtree-collisions tree (box 0 0 99 1 1 101))) 1)
  (expect "a copy of the handle reaches the same tree"
          (length (zorvex::get-boxtree-collisions (zorvex::copy-boxtree tree) (box 0 0 -1 3.5 1 1))) 2)
  (let ((other (zorvex::make-body-boxtree body)))
    (expect "a new tree gets a new number"
            (= (zorvex::boxtree-boxtree-ptr other) (zorvex::boxtree-boxtree-ptr tree)) nil)
    (expect "destroy" (zorvex::destroy-boxtree tree) t)
    (expect "destroy twice" (zorvex::destroy-boxtree tree) t)
    (expect "a query after destroy is an error"
            (fails-p (lambda () (zorvex::get-boxtree-collisions tree (box 0 0 0 1 1 1)))) t)
    (expect "the other tree lives on" (length (zorvex::get-boxtree-collisions other (box 0 0 -1 1 1 1))) 1)
    ;; The body goes; the tree stays but never follows its faces.
    (delete-test-body body)
    (expect "faces of a deleted body are left out"
            (zorvex::get-boxtree-collisions other (box -1 -1 -1 100 100 200)) nil)
    (expect "destroy after the body" (zorvex::destroy-boxtree other) t))
  (expect "a deleted body" (fails-p (lambda () (zorvex::make-body-boxtree body))) t)
  (expect "not a body" (fails-p (lambda () (zorvex::make-body-boxtree (box 0 0 0 1 1 1)))) t))
