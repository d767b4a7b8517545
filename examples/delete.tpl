Hello Sysop,

this is an automatic note from the echomail checker of this node.
Your node sent us an echomail message that was DELETED here and not
passed on, because it breaks the rules of its echo:

     Area: &area.
   Author: &from.
   Origin: &origin.

It was found to have these problems:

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

It was written by &from., not by you: it came to us through your
node.  If it came to you from a link of yours, please pass this note
on to its sysop.  If you think it was deleted by mistake, please
write to me by netmail.

&SysOp.
