;;; reverse_engineering_doc: documentation of the reverse-engineering functions.
(in-package "ZORVEX")

(setf (get 'make-recognized-facetset 'system::function-documentation)
      "Recognize a set of facets based on a rangle of angles between their normals.
Parameters:
  seed-facet {FACE} - a triangular facet (face) to start collection with
  :min-angle {NUMBER} - minimum angle in radians
  :max-angle {NUMBER} - maximum angle in radians
  :force-recognition {BOOLEAN [nil]} - If true uses faces which are already part of
                                       another facet set; otherwise only faces which
                                       are not part of a facet set are used
Returns:
  subshell {SUBSHELL} containing the collected facets")

(setf (get 'get-facets-of-facetset 'system::function-documentation)
      "Get a list of faces in a facet set
Parameters:
  facet-set {SUBSHELL}
Returns:
  A list of faces {FACE}")

(setf (get 'make-facetset-of-face 'system::function-documentation)
      "Make a facet set from facets of an imported STL model which are releated to a
model face
Parameters:
  :model-face {SEL_ITEM} - face on a model from which the STL file was generated.
  :mesh-part {SEL_ITEM} - the imported STL part
  :progress {PROGRESS [nil]} - Progress indicator object for displaying
                               progress
Returns:
 subshell {SUBSHELL} facet set containing faces related to model face or nil
 if related facets could not be identified")

(setf (get 'get-facetset-of-face 'system::function-documentation)
      "Get the facetset a face belongs to, if any
Parameters:
  seed-face {FACE} - any face in the facet set
Returns:
  facetset {SUBSHELL} or nil, if face does not belong to a facetset")

(setf (get 'unrecognize-facetset 'system::function-documentation)
      "Destroy a facetset 
Parameters:
  facet-set {SUBSHELL} - the facet set to destroy
Returns:
  true if destruction was successfull; nil otherwise")
