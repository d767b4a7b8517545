Hello &from.,

This is an automatic note from the echomail checker of this system.
Your message in the echo &area. was DELETED here and not passed on,
because it was found to have these problems:

&why.
The message was:

     From: &from.
       To: &to.
  Subject: &subject.
     Date: &date.

------------------------------------------------------------------
&body.
&routing.
------------------------------------------------------------------

If you think this was a mistake, please write to me by netmail.
Fix the problem && send the message again.

&SysOp.
